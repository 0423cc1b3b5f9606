// The application's end of the dock proxies' connections: a Unix-domain socket in a folder only
// this user can enter, whose admitted connections become channels of the route table it wraps.
//
// Admission: the proxy manager registers every launch (expectProxy) before or just after it
// spawns the process. A connection of another user is closed unread; past 16 connections not yet
// admitted, new ones are closed. A connection's first frame must be a hello, within 5 s of the
// accept, naming a registered app key and generation whose pid is the connecting process's (the
// hello may wait out those 5 s for its registration). Anything else is refused and the connection
// closed, with one "IPC" warning in the application's log each. An admitted connection's pid is
// the kernel's, not the hello's. A second hello ends its connection, with a warning too.
#pragma once

#include "app/proxy/ProxyRouteTable.hpp"
#include "app/proxy/ProxyToParentControl.hpp"
#include "app/services/QuorviLogger.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <sys/types.h>

namespace quorvi::app {

class DockProxyIPCServer final : public DockProxyIPCServerApi {
public:
    static constexpr std::size_t kMaxWaitingConnections = 16;
    static constexpr std::chrono::seconds kHelloTimeout{5};
    // A hello is a few hundred bytes; the first frame of a connection may not be longer.
    static constexpr std::uint32_t kHelloReadLimit = 64u << 10;
    static constexpr int kSocketBufferBytes = 2 << 20;

    // The most of a hello's app key a warning quotes.
    static constexpr std::size_t kLoggedAppKeyBytes = 64;

    struct Callbacks {
        // A proxy was admitted (app key, its process id). On its connection's thread.
        std::function<void(const std::string& appKey, std::int32_t pid)> onChildConnected;
        // Any later message of an admitted proxy. On its connection's thread.
        std::function<void(const std::string& appKey, const ProxyToParentControl& message)> onControlMessage;
    };

    // Listens at once; a failure leaves the server without a socket (everything sent is kept
    // within the table's limits). The callbacks are fixed for the server's life; refusals are
    // logged to `logger`, which outlives the server.
    DockProxyIPCServer(Callbacks callbacks, QuorviLogger& logger);
    ~DockProxyIPCServer() override;
    DockProxyIPCServer(const DockProxyIPCServer&) = delete;
    DockProxyIPCServer& operator=(const DockProxyIPCServer&) = delete;

    // "<private temporary folder>/ipc-<pid>.sock"; empty when no folder could be had.
    const std::string& socketPath() const { return socketPath_; }
    bool isListening() const;

    // A launch of the app key's proxy: generation and process id. Replaces the key's earlier one.
    void expectProxy(const std::string& appKey, std::uint64_t generation, pid_t pid);
    void forgetProxy(const std::string& appKey);

    // The route table's operations, unchanged.
    void sendControl(const ParentToProxyControl& message, const std::string& appKey) override;
    void sendVideoPacket(SharedVideoPacket packet, const std::string& appKey,
                         const std::optional<std::string>& sessionID) override;
    bool forwardVideoPacketFast(const std::string& sessionID, const SharedVideoPacket& packet) override;
    VideoRouteOutcome routeVideoPacket(const std::string& sessionID, SharedVideoPacket packet) override;
    void bindWindowRoute(const std::string& sessionID, std::uint32_t windowID, const std::string& appKey) override;
    bool hasSeenVideo(const std::string& sessionID, std::uint32_t windowID) const override;
    void unbindWindowRoute(const std::string& sessionID, std::uint32_t windowID) override;
    void unbindAllRoutes(const std::string& sessionID) override;
    void setLocallyClosedWindows(const std::string& sessionID, std::set<std::uint32_t> windowIDs) override;
    bool hasEarlyVideo(const std::string& sessionID, std::uint32_t windowID) const override;
    void setEarlyVideoNotifier(const std::string& sessionID, std::function<void(std::uint32_t)> notifier) override;
    void attachChannel(const std::string& appKey, std::shared_ptr<ChildChannel> channel, std::uint64_t generation,
                       std::int32_t pid) override;
    void detachChannel(const std::string& appKey, std::uint64_t generation) override;
    void detachChannel(const std::string& appKey, const ChildChannel& channel) override;
    void removeAppChannel(const std::string& appKey) override;
    bool hasChannel(const std::string& appKey) const override;
    std::optional<std::int32_t> childPID(const std::string& appKey) const override;
    ProxyRouteTableSnapshot snapshot() const override;

    // Stops listening, ends every connection and channel, forgets the table and removes the
    // socket file. Waits for the server's threads.
    void stop() override;

private:
    struct Connection;
    struct Expected {
        std::uint64_t generation = 0;
        pid_t pid = 0;
    };

    void listen();
    void acceptLoop();
    void serve(const std::shared_ptr<Connection>& connection);
    // Waits, until the deadline, for the app key's registration to name this generation and pid.
    bool awaitAdmission(const std::string& appKey, std::uint64_t generation, pid_t pid,
                        std::chrono::steady_clock::time_point deadline);
    // The one warning of a refused (or ended) connection, written before it is closed.
    void refuse(uid_t uid, pid_t pid, std::string_view reason);
    // Joins the threads of connections that ended.
    void reapLocked(std::list<std::shared_ptr<Connection>>& finished);

    const Callbacks callbacks_;
    QuorviLogger& logger_;
    ProxyRouteTable table_;
    std::string socketPath_;
    std::optional<std::filesystem::path> ownFolder_;  // a folder of our own, removed at stop

    mutable std::mutex mutex_;
    std::condition_variable expectedChanged_;
    std::unordered_map<std::string, Expected> expected_;
    std::list<std::shared_ptr<Connection>> connections_;
    std::size_t waiting_ = 0;  // connections not admitted yet
    int listenFD_ = -1;
    bool stopped_ = false;
    std::thread acceptThread_;
};

}  // namespace quorvi::app
