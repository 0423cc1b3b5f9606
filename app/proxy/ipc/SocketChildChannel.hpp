// A connected dock proxy's channel over its socket: messages and frames are encoded on the sending
// thread and written in call order by the channel's own writer thread, so a proxy that stops
// reading holds up nobody but itself.
//
// The queue is bounded: a video frame that would take the queued bytes past 8 MiB is dropped, and
// so are its window's later frames until a keyframe that fits (a decoder needs nothing from
// before a keyframe). Control messages are never dropped; a queue that passes 32 MiB closes the
// channel.
#pragma once

#include "app/proxy/ChildChannel.hpp"
#include "app/proxy/ipc/DockProxyWireCodec.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace quorvi::app {

class SocketChildChannel final : public ChildChannel {
public:
    static constexpr std::size_t kVideoQueueLimit = 8u << 20;
    static constexpr std::size_t kQueueLimit = 32u << 20;
    // Written video buffers kept for the next frames: large frames would otherwise cost a fresh
    // mapping and its page faults each.
    static constexpr std::size_t kSpareBuffers = 4;
    static constexpr std::size_t kSpareBufferBytes = 2u << 20;

    // Takes over `fd` (closed by finish or the destructor).
    explicit SocketChildChannel(int fd);
    ~SocketChildChannel() override;
    SocketChildChannel(const SocketChildChannel&) = delete;
    SocketChildChannel& operator=(const SocketChildChannel&) = delete;

    void sendControl(const ParentToProxyControl& message) override;
    void sendVideo(const SharedVideoPacket& packet) override;
    // Shuts the socket down (a write in progress fails, the reading loop ends); queued frames go.
    void close() override;
    // Closes the channel, waits for the writer and closes the descriptor. Once, from the
    // connection's reading loop when it ends.
    void finish();

    bool isClosed() const;
    std::size_t queuedBytes() const;

private:
    void enqueue(DockProxyWireCodec::Bytes frame);
    void closeLocked();
    void run();

    int fd_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<DockProxyWireCodec::Bytes> queue_;
    std::vector<DockProxyWireCodec::Bytes> spare_;
    std::size_t queuedBytes_ = 0;
    bool closed_ = false;
    bool finished_ = false;
    // Windows whose frames are dropped until a keyframe that fits.
    std::unordered_set<std::uint32_t> skipping_;
    std::thread writer_;
};

}  // namespace quorvi::app
