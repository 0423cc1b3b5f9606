#include "core/protocol/ControlFrame.hpp"
#include "core/session/ControlLoops.hpp"

namespace quorvi::session {

namespace asio = boost::asio;

namespace {

// Offers the bare envelope of a frame to the bridge; true when the bridge took it.
bool bridge_took(const WebRtcBridgeSlot& slot, const OutgoingControl& item) {
    if (item.quic_only || item.frame.size() <= protocol::kControlFramePrefixLen) return false;
    return slot.with_handle([&](WebRtcBridgeHandle* handle) {
        return handle != nullptr &&
               handle->try_send_control_payload(item.frame.suffix(protocol::kControlFramePrefixLen));
    });
}

}  // namespace

asio::awaitable<void> run_control_writer(ControlWriterInputs in) {
    for (;;) {
        auto next = in.queue.receive();
        auto item = co_await std::move(next);
        if (!item) co_return;
        if (bridge_took(*in.bridge, *item)) continue;
        auto writing = in.stream.write_all(item->frame.span());
        auto written = co_await std::move(writing);
        if (!written) {
            in.backend.close(0, kReasonControlWriteFailed);
            co_return;
        }
    }
}

}  // namespace quorvi::session
