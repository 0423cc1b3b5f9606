// A dock proxy's one link to the application: connects once to the application's socket, checks
// that the other end is the application that launched it (this user, the given process id),
// introduces itself with a hello, then reads frames and messages until the connection ends.
// Messages go out in call order on a write queue of their own; past 16 MiB queued the connection
// is shut down (an application that stopped reading).
#pragma once

#include "app/bridge/MediaPackets.hpp"
#include "app/proxy/ParentToProxyControl.hpp"
#include "app/proxy/ProxyToParentControl.hpp"
#include "app/support/SerialQueue.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

namespace quorvi::app {

class DockProxyIPCClient {
public:
    static constexpr std::size_t kWriteQueueLimit = 16u << 20;

    // Set before start; called on the reading thread.
    struct Callbacks {
        std::function<void(EncodedVideoPacket packet)> onVideoPacket;
        std::function<void(const ParentToProxyControl& message)> onControlMessage;
        // The connection could not be made, was not the application's, or has ended; never after
        // stop.
        std::function<void()> onDisconnected;
    };

    DockProxyIPCClient(std::string socketPath, std::string appKey, std::uint64_t generation, pid_t parentPID);
    // Stops and waits for the reading thread.
    ~DockProxyIPCClient();
    DockProxyIPCClient(const DockProxyIPCClient&) = delete;
    DockProxyIPCClient& operator=(const DockProxyIPCClient&) = delete;

    // Connects and reads on a thread of its own; once.
    void start(Callbacks callbacks);
    // Queues one message; dropped when not connected (before the connection, after its end) or
    // when it cannot be encoded. Any thread; returns at once.
    void sendControl(const ProxyToParentControl& message);
    // The same, returning once the message was written or dropped.
    void sendControlSynchronously(const ProxyToParentControl& message);
    // The same, waiting at most `limit`: past it (an application that stopped reading) the
    // connection is shut down, which ends the write. False when the limit ran out.
    bool sendControlWithin(const ProxyToParentControl& message, std::chrono::milliseconds limit);
    // Ends the connection for good without reporting it: the socket is shut down, the reading
    // thread closes it.
    void stop();

private:
    void run();
    bool queueFrame(std::vector<std::uint8_t> frame, bool wait);

    const std::string socketPath_;
    const std::string appKey_;
    const std::uint64_t generation_;
    const pid_t parentPID_;
    Callbacks callbacks_;

    std::mutex mutex_;  // fd_ and stopped_
    int fd_ = -1;
    bool stopped_ = false;
    std::atomic<std::size_t> queuedBytes_{0};
    std::thread reader_;
    // Last, so that it is gone (its queued work run) before the members it uses.
    SerialQueue writeQueue_{"proxyclient.wr"};
};

}  // namespace quorvi::app
