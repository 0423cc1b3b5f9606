/*
 * Keeps the session's one bridge handle and a counter of offers under the same mutex. begin_offer
 * and stop_bridge both raise the counter. An acceptance that started earlier then carries an
 * outdated number, and install_for_offer turns it away.
 */
#include "core/session/WebRtcBridgeHandle.hpp"

namespace quorvi::session {

void WebRtcBridgeSlot::install(std::shared_ptr<WebRtcBridgeHandle> handle) {
    std::unique_lock lock(mutex_);
    // The old handle ends up in the parameter, which outlives the lock, so it is let go after the
    // mutex is free.
    handle_.swap(handle);
}

void WebRtcBridgeSlot::stop_bridge() {
    std::unique_lock lock(mutex_);
    ++latest_offer_;
    auto handle = std::move(handle_);
    handle_.reset();
    if (handle) handle->stop();
}

std::uint64_t WebRtcBridgeSlot::begin_offer() {
    std::shared_ptr<WebRtcBridgeHandle> handle;
    std::uint64_t offer = 0;
    {
        std::unique_lock lock(mutex_);
        offer = ++latest_offer_;
        handle = std::move(handle_);
        handle_.reset();
    }
    if (handle) handle->stop();
    return offer;
}

bool WebRtcBridgeSlot::is_latest_offer(std::uint64_t offer) const {
    std::shared_lock lock(mutex_);
    return offer == latest_offer_;
}

bool WebRtcBridgeSlot::install_for_offer(std::uint64_t offer, std::shared_ptr<WebRtcBridgeHandle> handle,
                                         PendingIceCandidates& pending) {
    std::unique_lock lock(mutex_);
    // If offer 1 is still being accepted when begin_offer returns 2, the call for 1 stops here.
    if (offer != latest_offer_) return false;
    for (auto& candidate : pending.take_all()) handle->add_remote_ice_candidate(std::move(candidate));
    handle_.swap(handle);
    return true;
}

bool WebRtcBridgeSlot::empty() const {
    std::shared_lock lock(mutex_);
    return handle_ == nullptr;
}

}  // namespace quorvi::session
