/*
 * Carries messages and video to a proxy through one queue that senders fill and a single writer
 * thread empties. The mutex guards the queue, its byte count, the spare buffers and the flags,
 * while encoding and socket writes run without it. Closing is one-way: it empties the queue, shuts
 * the socket down and wakes the writer, which then leaves its loop.
 */
#include "app/proxy/ipc/SocketChildChannel.hpp"

#include "app/proxy/ipc/ProxyControlJson.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace quorvi::app {

// writer_ is the last member, so the mutex, the queue and the flags exist before the thread uses
// them.
SocketChildChannel::SocketChildChannel(int fd) : fd_(fd), writer_([this] { run(); }) {}

SocketChildChannel::~SocketChildChannel() { finish(); }

void SocketChildChannel::sendControl(const ParentToProxyControl& message) {
    const auto text = ProxyControlJson::encode(message);
    if (!text) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
    enqueue(DockProxyWireCodec::encodeFrame(DockProxyFrameKind::control, {bytes, text->size()}));
}

void SocketChildChannel::sendVideo(const SharedVideoPacket& packet) {
    if (!packet) return;
    DockProxyWireCodec::Bytes frame;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        if (!spare_.empty()) {
            frame = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    DockProxyWireCodec::encodeVideo(*packet, frame);
    const bool keyframe = (packet->flags & 1) != 0;
    std::lock_guard lock(mutex_);
    // Checked again, as the channel may have closed while the frame was encoded without the lock.
    if (closed_) return;
    if (!keyframe && skipping_.contains(packet->windowID)) return;
    // The limit is 8388608 bytes: with 8000000 queued, a frame of 400000 is dropped and one of
    // 300000 is taken.
    if (queuedBytes_ + frame.size() > kVideoQueueLimit) {
        skipping_.insert(packet->windowID);
        return;
    }
    skipping_.erase(packet->windowID);
    queuedBytes_ += frame.size();
    queue_.push_back(std::move(frame));
    wake_.notify_one();
}

void SocketChildChannel::enqueue(DockProxyWireCodec::Bytes frame) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queuedBytes_ += frame.size();
    queue_.push_back(std::move(frame));
    if (queuedBytes_ > kQueueLimit) {
        closeLocked();
        return;
    }
    wake_.notify_one();
}

void SocketChildChannel::closeLocked() {
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    spare_.clear();
    queuedBytes_ = 0;
    ::shutdown(fd_, SHUT_RDWR);
    wake_.notify_all();
}

void SocketChildChannel::close() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

void SocketChildChannel::finish() {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        closeLocked();
    }
    // Joined without the lock, which the writer needs in order to see closed_. The descriptor is
    // closed afterwards, so its number cannot be reused during a write.
    writer_.join();
    ::close(fd_);
}

bool SocketChildChannel::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t SocketChildChannel::queuedBytes() const {
    std::lock_guard lock(mutex_);
    return queuedBytes_;
}

void SocketChildChannel::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (closed_) return;
        DockProxyWireCodec::Bytes frame = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        const bool written = DockProxyWireCodec::writeAll(fd_, frame);
        lock.lock();
        // closeLocked has already set the byte count to 0, so subtracting this frame would wrap
        // the unsigned value.
        if (closed_) return;
        queuedBytes_ -= frame.size();
        if (!written) {
            closeLocked();
            return;
        }
        if (frame.capacity() <= kSpareBufferBytes && spare_.size() < kSpareBuffers &&
            frame[0] == static_cast<std::uint8_t>(DockProxyFrameKind::video)) {
            spare_.push_back(std::move(frame));
        }
    }
}

}  // namespace quorvi::app
