#include "core/session/WebRtcBridgeHandle.hpp"

namespace quorvi::session {

void WebRtcBridgeSlot::install(std::shared_ptr<WebRtcBridgeHandle> handle) {
    std::unique_lock lock(mutex_);
    handle_.swap(handle);
}

void WebRtcBridgeSlot::stop_bridge() {
    std::unique_lock lock(mutex_);
    auto handle = std::move(handle_);
    handle_.reset();
    if (handle) handle->stop();
}

bool WebRtcBridgeSlot::empty() const {
    std::shared_lock lock(mutex_);
    return handle_ == nullptr;
}

}  // namespace quorvi::session
