#pragma once

// A browser stand-in for the bridge tests: a WebRTC engine in the offering role on a real UDP
// socket on 127.0.0.1, run by a thread of its own. It offers (its candidate left out of the
// offer, to be trickled as browsers do), opens the labelled channels, reassembles what arrives
// on them and writes control envelopes as data-channel pieces. It can stop reading its socket,
// so that the host's unsent data piles up.

#include "core/protocol/ChunkReassembler.hpp"
#include "core/protocol/ControlEnvelope.hpp"
#include "core/webrtc/RtcEngine.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvi::session::testing {

class BrowserPeer {
public:
    explicit BrowserPeer(std::vector<std::string> labels = {"quorvi-ctrl", "quorvi-media"});
    ~BrowserPeer();
    BrowserPeer(const BrowserPeer&) = delete;
    BrowserPeer& operator=(const BrowserPeer&) = delete;

    const std::string& offer_sdp() const { return offer_sdp_; }
    // The value of this peer's host candidate attribute ("candidate:...").
    const std::string& candidate() const { return candidate_; }
    std::uint16_t port() const { return port_; }

    // Takes the host's answer; false when the engine refuses it.
    bool accept_answer(const std::string& sdp);

    // Runs `check` under the peer's lock until it holds; false after `limit`.
    bool wait_for(const std::function<bool()>& check, std::chrono::milliseconds limit);

    // To call under the peer's lock, inside wait_for.
    bool is_open(const std::string& label) const;
    std::size_t message_count(const std::string& label) const;
    // A copy of what arrived complete on the channel so far; takes the lock itself.
    std::vector<protocol::ChunkReassembler::Message> messages(const std::string& label) const;
    // When each of them was complete; takes the lock itself.
    std::vector<std::chrono::steady_clock::time_point> arrivals(const std::string& label) const;

    // One envelope on "quorvi-ctrl", without its length prefix, cut into kind-0 pieces.
    void send_control(const protocol::ControlEnvelope& envelope);
    // One raw message on a channel.
    void send_raw(const std::string& label, std::vector<std::uint8_t> bytes);
    void close_channel(const std::string& label);
    void set_reading(bool reading);

    mutable std::mutex mutex;

private:
    void run();
    void drain();
    void post(std::function<void()> task);

    std::unique_ptr<webrtc::RtcEngine> engine_;
    int socket_ = -1;
    webrtc::Endpoint address_;
    std::uint16_t port_ = 0;
    std::string offer_sdp_;
    std::string candidate_;
    webrtc::Instant wake_{};
    std::uint32_t next_message_id_ = 1;
    // Guarded by `mutex`.
    std::map<std::string, std::uint16_t> open_;
    std::map<std::string, std::vector<protocol::ChunkReassembler::Message>> received_;
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> arrived_at_;
    std::map<std::uint16_t, protocol::ChunkReassembler> reassemblers_;
    std::vector<std::function<void()>> tasks_;
    std::atomic<bool> reading_{true};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace quorvi::session::testing
