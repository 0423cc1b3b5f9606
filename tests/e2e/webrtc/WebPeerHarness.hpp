#pragma once

// The QUIC side of a web peer, as a browser's companion program would run it: it dials a host,
// completes the client handshake with os "web" (a Hello built by hand: the core's client has no
// OS field to set), and then speaks the session's wire directly. It writes control envelopes
// (the page's WebRTC signals among them) on the control stream, keeps every envelope the host
// writes there, and counts the video frames per window and the audio frames that still arrive on
// QUIC streams. Everything runs on a runtime of its own; the methods may be called from any
// thread.

#include "core/protocol/ControlEnvelope.hpp"
#include "core/session/SessionQueues.hpp"
#include "core/transport/SessionBackend.hpp"
#include "tests/net/support/TestRuntime.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::webrtc::e2e {

struct QuicMediaCounts {
    std::map<std::uint32_t, std::size_t> video;  // per window
    std::size_t audio = 0;

    std::size_t total() const;
    bool operator==(const QuicMediaCounts&) const = default;
};

class WebPeerHarness {
public:
    // Connects and is admitted with the host's access PIN; throws std::runtime_error saying why
    // when it is not.
    WebPeerHarness(boost::asio::ip::udp::endpoint host, std::string pin);
    ~WebPeerHarness();
    WebPeerHarness(const WebPeerHarness&) = delete;
    WebPeerHarness& operator=(const WebPeerHarness&) = delete;

    // Writes the envelope on the QUIC control stream; false when the write failed.
    bool send(const protocol::ControlEnvelope& envelope);
    bool send_signal(protocol::WebRtcSignalKind kind, std::string text = {});

    // Waits until `check` holds for what arrived, at most `limit`; false when it did not.
    bool wait_until(const std::function<bool()>& check, std::chrono::milliseconds limit);

    // What arrived so far.
    std::vector<protocol::ControlEnvelope> signals() const;         // WebRtcSignal envelopes
    // When each of signals() arrived.
    std::vector<std::chrono::steady_clock::time_point> signal_arrivals() const;
    std::vector<protocol::ControlEnvelope> other_control() const;   // every other envelope
    std::size_t signal_count(protocol::WebRtcSignalKind kind) const;
    QuicMediaCounts quic_counts() const;
    // The connection ended (the host closed it, or the control stream failed).
    bool ended() const;

private:
    boost::asio::awaitable<void> read_control();
    boost::asio::awaitable<void> accept_streams();
    boost::asio::awaitable<void> count_video(session::VideoFrameReceiver frames);
    boost::asio::awaitable<void> count_audio(session::AudioFrameReceiver frames);
    void changed();
    // Runs `task` on the runtime, counted until it ends.
    void spawn(boost::asio::awaitable<void> task);
    boost::asio::awaitable<void> counted(boost::asio::awaitable<void> task);

    nettest::TestRuntime rt_;
    std::optional<transport::SessionBackend> backend_;
    std::optional<transport::BackendSendStream> send_;
    std::optional<transport::BackendRecvStream> recv_;
    std::mutex write_mutex_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<protocol::ControlEnvelope> signals_;
    std::vector<std::chrono::steady_clock::time_point> signal_arrivals_;
    std::vector<protocol::ControlEnvelope> other_;
    QuicMediaCounts counts_;
    bool ended_ = false;
    int running_ = 0;  // tasks on the runtime that use this object
};

}  // namespace quorvi::webrtc::e2e
