#pragma once

// Headless Chromium as the offering browser of the WebRTC path, loading the page of
// tests/fixtures/webrtc_offerer from an HTTP server on 127.0.0.1 that the host's poll loop serves.
// It must run in a network namespace with only loopback up (enter_loopback_only_namespace), so
// that nothing it does reaches past this machine.

#include "tests/net/support/LineProcess.hpp"
#include "tests/unit/webrtc/support/ChromiumEnvironment.hpp"
#include "tests/unit/webrtc/support/HttpSignalServer.hpp"
#include "tests/unit/webrtc/support/UdpEngineHost.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::webrtc::test {

class ChromiumOfferer {
public:
    // Starts Chromium on the page, which sends `bytes` on each channel; `with_media` grants a
    // fake camera and microphone, so that Chromium gathers and trickles host candidates.
    ChromiumOfferer(UdpEngineHost& host, bool with_media, std::uint64_t bytes);
    ~ChromiumOfferer();

    void kill();

    std::string offer;
    std::vector<std::string> trickled;
    std::map<std::string, nlohmann::json> results;  // per label: sent, received, broken, ms
    std::vector<std::string> logs;
    std::optional<std::chrono::steady_clock::time_point> answered_at;
    std::vector<std::string> errors;

private:
    HttpResponse handle(const HttpRequest& request);

    UdpEngineHost& host_;
    std::unique_ptr<HttpSignalServer> server_;
    std::filesystem::path profile_;
    std::unique_ptr<nettest::LineProcess> process_;
};

}  // namespace quorvi::webrtc::test
