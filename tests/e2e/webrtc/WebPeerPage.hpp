#pragma once

// The browser of a web peer: headless Chromium on tests/e2e/webrtc/web_peer_page.html, served
// with its signalling by a small HTTP server on 127.0.0.1 on a thread of its own. The page's
// offer and candidates go to the host through the harness as WebRtcSignal envelopes, and the
// host's answer back to the page; the page's reports (its counts and faults, the control
// messages it received) are kept here, and its commands queued here. It must run in a network
// namespace with only loopback up, so that nothing Chromium does reaches past this machine.
// Chromium is ended by its process id (with its process group).

#include "core/protocol/ControlEnvelope.hpp"
#include "tests/e2e/webrtc/WebPeerHarness.hpp"
#include "tests/net/support/LineProcess.hpp"
#include "tests/unit/webrtc/support/HttpSignalServer.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvi::webrtc::e2e {

class WebPeerPage {
public:
    // `query` is added to the page's address ("only=ctrl": the page opens "quorvi-ctrl" alone).
    WebPeerPage(WebPeerHarness& harness, std::string query = {});
    ~WebPeerPage();
    WebPeerPage(const WebPeerPage&) = delete;
    WebPeerPage& operator=(const WebPeerPage&) = delete;

    // Commands the page carries out in order (see the page).
    void send(const protocol::ControlEnvelope& envelope);
    void close_channel(const std::string& label);
    void reoffer();
    void hostile(int pieces);
    void kill_browser();

    // The page's latest report: {connection, open, closed, media: {w1|w2|audio: {count, ...}},
    // faults, sent}.
    nlohmann::json stats() const;
    std::size_t media_count() const;  // all media messages of the page's current connection
    // Control messages the page received on "quorvi-ctrl", decoded.
    std::vector<protocol::ControlEnvelope> control() const;
    std::size_t offers() const { return offers_.load(); }
    // When each offer was handed to the harness.
    std::vector<std::chrono::steady_clock::time_point> offer_times() const;
    // What went wrong on the way: the page's log, failed relays, undecodable messages.
    std::string describe() const;

private:
    void run();
    webrtc::test::HttpResponse handle(const webrtc::test::HttpRequest& request);
    void command(std::string line);

    WebPeerHarness& harness_;
    webrtc::test::HttpSignalServer server_;
    std::filesystem::path profile_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> offers_{0};
    mutable std::mutex mutex_;
    nlohmann::json stats_ = nlohmann::json::object();
    std::vector<protocol::ControlEnvelope> control_;
    std::deque<std::string> commands_;
    std::vector<std::string> notes_;
    std::vector<std::chrono::steady_clock::time_point> offer_times_;
    std::thread thread_;
    std::unique_ptr<nettest::LineProcess> browser_;
};

}  // namespace quorvi::webrtc::e2e
