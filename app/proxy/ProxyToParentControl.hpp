// The control messages a dock proxy sends to the application: a flat bag of optional fields with
// one discriminator; a message of a kind fills only the fields that kind uses.
#pragma once

#include "app/client/VideoStreamTelemetry.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

struct ProxyToParentControl {
    // In declaration order; the wire name of each is its own name.
    enum class Kind {
        hello,               // appKey, generation, pid: the first message of every connection
        mouse,               // windowID, x, y, mouseType (0 move, 1 down, 2 up, 3 drag, 4 left),
                             // button (0 left, 1 right, 2 other), clickCount, modifiers
        scroll,              // windowID, x, y, deltaX, deltaY, isContinuous, modifiers
        key,                 // windowID, keyCode, isDown, isRepeat, modifiers
        textCommit,          // windowID, text
        resizeWindow,        // windowID, width, height
        fileDrop,            // windowID, x, y, filePaths (absolute)
        beforePasteShortcut, // nothing
        toggleAudioMute,     // nothing
        setQualityMode,      // qualityMode, 0 to 4
        setHostScreenOff,    // boolValue
        requestKeyframe,     // windowID, never 0
        windowClosedByUser,  // windowID
        cancelIncomingBlob,  // blobID
        reopenRequested,     // nothing
        openMainPanel,       // nothing
        firstWindowShown,    // windowID
        videoTelemetry,      // windowID, telemetry
        debugLog,            // text
        willTerminate,       // appKey, generation
    };

    Kind kind = Kind::hello;
    std::optional<std::string> appKey{};
    std::optional<std::uint64_t> generation{};
    std::optional<std::int32_t> pid{};
    std::optional<std::uint32_t> windowID{};
    std::optional<float> x{};
    std::optional<float> y{};
    std::optional<float> width{};
    std::optional<float> height{};
    std::optional<std::uint8_t> mouseType{};
    std::optional<std::uint32_t> button{};
    std::optional<std::uint32_t> clickCount{};
    // Bits: shift 1, control 2, option 4, command 8.
    std::optional<std::uint32_t> modifiers{};
    std::optional<float> deltaX{};
    std::optional<float> deltaY{};
    std::optional<bool> isContinuous{};
    std::optional<std::uint32_t> keyCode{};
    std::optional<bool> isDown{};
    std::optional<bool> isRepeat{};
    std::optional<std::string> text{};
    std::optional<std::vector<std::string>> filePaths{};
    std::optional<std::string> blobID{};
    std::optional<std::uint32_t> qualityMode{};
    std::optional<bool> boolValue{};
    std::optional<VideoStreamTelemetry> telemetry{};

    bool operator==(const ProxyToParentControl&) const = default;
};

// The number of kinds: the last one's position plus one.
inline constexpr std::size_t kProxyToParentKindCount = static_cast<std::size_t>(ProxyToParentControl::Kind::willTerminate) + 1;

constexpr std::string_view kindName(ProxyToParentControl::Kind kind) {
    using K = ProxyToParentControl::Kind;
    switch (kind) {
        case K::hello: return "hello";
        case K::mouse: return "mouse";
        case K::scroll: return "scroll";
        case K::key: return "key";
        case K::textCommit: return "textCommit";
        case K::resizeWindow: return "resizeWindow";
        case K::fileDrop: return "fileDrop";
        case K::beforePasteShortcut: return "beforePasteShortcut";
        case K::toggleAudioMute: return "toggleAudioMute";
        case K::setQualityMode: return "setQualityMode";
        case K::setHostScreenOff: return "setHostScreenOff";
        case K::requestKeyframe: return "requestKeyframe";
        case K::windowClosedByUser: return "windowClosedByUser";
        case K::cancelIncomingBlob: return "cancelIncomingBlob";
        case K::reopenRequested: return "reopenRequested";
        case K::openMainPanel: return "openMainPanel";
        case K::firstWindowShown: return "firstWindowShown";
        case K::videoTelemetry: return "videoTelemetry";
        case K::debugLog: return "debugLog";
        case K::willTerminate: return "willTerminate";
    }
    return "hello";
}

}  // namespace quorvi::app
