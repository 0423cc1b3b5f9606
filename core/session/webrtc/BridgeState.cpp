/*
 * Keeps the state that the session's handle and the bridge loop both touch: the window maps and
 * the peer's last address behind mutexes, the flags as atomics. Lookups return values, so no
 * reference into guarded data gets out of a lock.
 */
#include "core/session/webrtc/BridgeState.hpp"

namespace quorvi::session {

void WindowInstants::set(std::uint32_t window_id, Clock::time_point at) {
    std::lock_guard lock(mutex_);
    at_[window_id] = at;
}

bool WindowInstants::erase(std::uint32_t window_id) {
    std::lock_guard lock(mutex_);
    return at_.erase(window_id) != 0;
}

bool WindowInstants::contains(std::uint32_t window_id) const {
    std::lock_guard lock(mutex_);
    return at_.contains(window_id);
}

bool WindowInstants::set_if_older(std::uint32_t window_id, Clock::time_point now, Clock::duration min_age) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = at_.try_emplace(window_id, now);
    if (inserted) return true;
    // With a min_age of 1 s, calls at 0, 400 and 1000 ms give true, false, true; a refused call
    // keeps the old instant.
    if (now - it->second < min_age) return false;
    it->second = now;
    return true;
}

void BridgeState::set_last_remote_addr(const boost::asio::ip::udp::endpoint& address) {
    std::lock_guard lock(address_mutex_);
    last_remote_addr_ = address;
}

std::optional<boost::asio::ip::udp::endpoint> BridgeState::last_remote_addr() const {
    std::lock_guard lock(address_mutex_);
    return last_remote_addr_;
}

void BridgeState::mark_ended() {
    alive = false;
    media_open = false;
    control_open = false;
}

}  // namespace quorvi::session
