#include "core/protocol/ControlFrame.hpp"
#include "core/session/ControlLoops.hpp"

#include <vector>

namespace quorvi::session {

namespace asio = boost::asio;

namespace {

// Small frames that are already waiting are written together, copied into one buffer, so that a
// burst of input events costs one stream write instead of one each. Larger frames are written as
// their own shared buffer. The bytes on the stream are the same either way.
constexpr std::size_t kCoalescedFrameMax = 2048;
constexpr std::size_t kCoalescedBatchMax = 64 * 1024;

// Offers the bare envelope of a frame to the bridge; true when the bridge took it.
bool bridge_took(const WebRtcBridgeSlot& slot, const OutgoingControl& item) {
    if (item.quic_only || item.frame.size() <= protocol::kControlFramePrefixLen) return false;
    return slot.with_handle([&](WebRtcBridgeHandle* handle) {
        return handle != nullptr &&
               handle->try_send_control_payload(item.frame.suffix(protocol::kControlFramePrefixLen));
    });
}

class ControlWriter {
public:
    explicit ControlWriter(ControlWriterInputs inputs) : in_(std::move(inputs)) { batch_.reserve(kCoalescedBatchMax); }

    asio::awaitable<void> run() {
        for (;;) {
            auto next = in_.queue.receive();
            auto item = co_await std::move(next);
            if (!item) co_return;
            // This item, then whatever is already queued behind it, in order.
            do {
                if (bridge_took(*in_.bridge, *item)) continue;
                if (item->frame.size() > kCoalescedFrameMax) {
                    if (!co_await flush() || !co_await write(item->frame.span())) co_return fail_write();
                    continue;
                }
                batch_.insert(batch_.end(), item->frame.begin(), item->frame.end());
                if (batch_.size() >= kCoalescedBatchMax && !co_await flush()) co_return fail_write();
            } while ((item = in_.queue.try_receive()));
            if (!co_await flush()) co_return fail_write();
        }
    }

private:
    asio::awaitable<bool> write(std::span<const std::uint8_t> bytes) {
        auto writing = in_.stream.write_all(bytes);
        auto written = co_await std::move(writing);
        co_return written.has_value();
    }

    asio::awaitable<bool> flush() {
        if (batch_.empty()) co_return true;
        auto writing = write(batch_);
        const bool written = co_await std::move(writing);
        batch_.clear();
        co_return written;
    }

    void fail_write() { in_.backend.close(0, kReasonControlWriteFailed); }

    ControlWriterInputs in_;
    std::vector<std::uint8_t> batch_;
};

}  // namespace

asio::awaitable<void> run_control_writer(ControlWriterInputs inputs) {
    ControlWriter writer(std::move(inputs));
    auto running = writer.run();
    co_await std::move(running);
}

}  // namespace quorvi::session
