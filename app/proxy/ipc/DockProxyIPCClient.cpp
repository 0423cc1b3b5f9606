/*
 * Runs one connection over a Unix socket with two threads at work: the reader connects, sends the
 * hello and hands incoming frames to the callbacks, while a serial queue does the writing. Both
 * find the descriptor in fd_ under mutex_, where -1 means not connected. Other threads only shut
 * the socket down; closing an admitted descriptor is left to the write queue, behind the writes
 * already there.
 */
#include "app/proxy/ipc/DockProxyIPCClient.hpp"

#include "app/proxy/ipc/DockProxyWireCodec.hpp"
#include "app/proxy/ipc/ProxyControlJson.hpp"

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <utility>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvi::app {
namespace {

constexpr int kSocketBufferBytes = 2 << 20;

std::string_view textOf(const std::vector<std::uint8_t>& payload) {
    return {reinterpret_cast<const char*>(payload.data()), payload.size()};
}

}  // namespace

DockProxyIPCClient::DockProxyIPCClient(std::string socketPath, std::string appKey, std::uint64_t generation,
                                       pid_t parentPID)
    : socketPath_(std::move(socketPath)), appKey_(std::move(appKey)), generation_(generation),
      parentPID_(parentPID) {}

// Must not run on the reading thread, for instance inside a callback, since a thread cannot join
// itself.
DockProxyIPCClient::~DockProxyIPCClient() {
    stop();
    if (reader_.joinable()) reader_.join();
}

void DockProxyIPCClient::start(Callbacks callbacks) {
    // The reader stays joinable until the destructor, so a second start is ignored even after the
    // connection ended.
    if (reader_.joinable()) return;
    callbacks_ = std::move(callbacks);
    reader_ = std::thread([this] { run(); });
}

void DockProxyIPCClient::run() {
    const auto disconnected = [this] {
        if (callbacks_.onDisconnected) callbacks_.onDisconnected();
    };
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return disconnected();
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    sockaddr_un address{};
    // The terminating zero needs room too: with Linux's 108-byte sun_path, 107 characters fit and
    // 108 are refused.
    if (socketPath_.size() >= sizeof address.sun_path) {
        ::close(fd);
        return disconnected();
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketPath_.size() + 1);
    int connected;
    do {
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    } while (connected != 0 && errno == EINTR);
    // Only the application that launched us, as the kernel names it, gets our hello.
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (connected != 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 ||
        peer.uid != ::getuid() || peer.pid != parentPID_) {
        ::close(fd);
        return disconnected();
    }
    {
        std::lock_guard lock(mutex_);
        // A stop during the connect found fd_ at -1 and had nothing to shut down; this check makes
        // it count, without a report.
        if (stopped_) {
            ::close(fd);
            return;
        }
        fd_ = fd;
    }
    ProxyToParentControl hello;
    hello.kind = ProxyToParentControl::Kind::hello;
    hello.appKey = appKey_;
    hello.generation = generation_;
    hello.pid = static_cast<std::int32_t>(::getpid());
    sendControl(hello);

    for (;;) {
        auto frame = DockProxyWireCodec::readProxyFrame(fd);
        if (!frame) break;
        if (frame->video) {
            if (callbacks_.onVideoPacket) callbacks_.onVideoPacket(std::move(*frame->video));
        } else if (frame->kind == static_cast<std::uint8_t>(DockProxyFrameKind::control)) {
            // A message that does not decode is skipped and reading goes on.
            auto message = ProxyControlJson::decodeParentToProxy(textOf(frame->payload));
            if (message && callbacks_.onControlMessage) callbacks_.onControlMessage(*message);
        }
    }
    bool wasStopped;
    {
        std::lock_guard lock(mutex_);
        // Tells a stop from every other end. The shutdown in queueFrame leaves stopped_ false, so
        // that end is reported.
        wasStopped = stopped_;
        stopped_ = true;
        if (fd_ == fd) fd_ = -1;
    }
    // Behind any write still in progress, so no write meets a number already reused.
    writeQueue_.async([fd] { ::close(fd); });
    if (!wasStopped) disconnected();
}

bool DockProxyIPCClient::queueFrame(std::vector<std::uint8_t> frame, bool wait) {
    const std::size_t size = frame.size();
    // The bytes are reserved before the comparison, so two callers cannot both take the last room.
    // With 16,777,000 bytes queued, a frame of 216 still fits and one of 217 is refused.
    if (queuedBytes_.fetch_add(size) + size > kWriteQueueLimit) {
        queuedBytes_.fetch_sub(size);
        std::lock_guard lock(mutex_);
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        return false;
    }
    auto write = [this, frame = std::move(frame)] {
        int fd;
        {
            std::lock_guard lock(mutex_);
            // Looked up when the write runs, not when it was queued: frames left over after the
            // end are dropped, yet still counted off below.
            fd = fd_;
        }
        if (fd >= 0) DockProxyWireCodec::writeAll(fd, frame);
        queuedBytes_.fetch_sub(frame.size());
    };
    if (wait) {
        writeQueue_.sync(write);
    } else {
        writeQueue_.async(std::move(write));
    }
    return true;
}

void DockProxyIPCClient::sendControl(const ProxyToParentControl& message) {
    {
        std::lock_guard lock(mutex_);
        // Only spares the encoding; the connection may still end before the write, which looks
        // again.
        if (fd_ < 0) return;
    }
    const auto text = ProxyControlJson::encode(message);
    if (!text) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
    queueFrame(DockProxyWireCodec::encodeFrame(DockProxyFrameKind::control, {bytes, text->size()}), false);
}

void DockProxyIPCClient::sendControlSynchronously(const ProxyToParentControl& message) {
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return;
    }
    const auto text = ProxyControlJson::encode(message);
    if (!text) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
    queueFrame(DockProxyWireCodec::encodeFrame(DockProxyFrameKind::control, {bytes, text->size()}), true);
}

bool DockProxyIPCClient::sendControlWithin(const ProxyToParentControl& message, std::chrono::milliseconds limit) {
    sendControl(message);
    // The queue runs in order: this runs once the message's write has ended.
    auto written = std::make_shared<std::promise<void>>();
    auto future = written->get_future();
    writeQueue_.async([written] { written->set_value(); });
    if (future.wait_for(limit) == std::future_status::ready) return true;
    // The shutdown makes a blocked write fail, so the queue moves on. It also counts as a stop, so
    // onDisconnected stays silent.
    stop();
    return false;
}

void DockProxyIPCClient::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Only the first call gets the descriptor; later ones find -1 and do nothing.
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace quorvi::app
