// The plain-text diagnostic report the user pastes into a support message: a title, eight
// labelled lines, a separator of 33 "=", then the log lines, each followed by a line feed.
// Passwords never reach it: every known secret in a log line is masked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app {

struct DiagnosticReport {
    static constexpr const char* kTitle = "=== Quorvi Diagnostic Report ===";
    static constexpr const char* kSeparator = "=================================";
    static constexpr const char* kMask = "******";
    // Secrets shorter than this are not masked: masking one or two characters would blank out
    // the words of every line.
    static constexpr std::size_t kShortestMaskedSecret = 4;

    struct HostPart {
        std::uint16_t port = 0;
        std::int64_t streams = 0;
    };
    struct ClientPart {
        std::string alias;
        std::int64_t openWindows = 0;
    };

    std::string version;
    std::string systemVersion;
    std::optional<HostPart> host;
    std::vector<ClientPart> clients;
    bool virtualScheme = false;
    bool screenPermission = false;
    bool directCapturePermission = false;
    bool accessibilityPermission = false;
    std::int64_t savedDevices = 0;
    std::int64_t activeSessions = 0;
    std::int64_t totalWindows = 0;
    std::string displays;
    std::string logFile;
    std::vector<std::string> logLines;
    std::vector<std::string> secrets;

    // "Host(port=P, streams=N)", "MultiClient[a(1w),b(2w)]", both joined by " + ", or "Idle".
    std::string roleText() const;
    std::string text() const;
};

}  // namespace quorvi::app
