#pragma once

// What a running WebRTC bridge shares between its loop and the session's handle: the flags that
// tell the session which channels carry traffic, the peer's last address, the windows waiting
// for a keyframe, and the loop's wake-up.

#include "core/session/webrtc/LoopWaker.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::session {

// Window id -> instant, each access under the lock for one lookup or update.
class WindowInstants {
public:
    using Clock = std::chrono::steady_clock;
    void set(std::uint32_t window_id, Clock::time_point at);
    // True when the window had an entry.
    bool erase(std::uint32_t window_id);
    bool contains(std::uint32_t window_id) const;
    // Sets the window's entry to `now` unless it has one younger than `min_age`; true when set.
    bool set_if_older(std::uint32_t window_id, Clock::time_point now, Clock::duration min_age);

private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Clock::time_point> at_;
};

struct BridgeState {
    explicit BridgeState(std::shared_ptr<LoopWaker> waker) : waker(std::move(waker)) {}

    std::atomic<bool> alive{true};
    std::atomic<bool> control_open{false};
    std::atomic<bool> media_open{false};
    // The bridge measures no round trip; the link description reports this 0.
    std::atomic<std::uint32_t> rtt_ms{0};
    WindowInstants keyframe_wait;
    WindowInstants recovery_requests;
    const std::shared_ptr<LoopWaker> waker;

    void set_last_remote_addr(const boost::asio::ip::udp::endpoint& address);
    std::optional<boost::asio::ip::udp::endpoint> last_remote_addr() const;
    // alive, media_open, control_open become false, in this order.
    void mark_ended();

private:
    mutable std::mutex address_mutex_;
    std::optional<boost::asio::ip::udp::endpoint> last_remote_addr_;
};

}  // namespace quorvi::session
