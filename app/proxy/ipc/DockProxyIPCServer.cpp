/*
 * Listens on a Unix socket in a private folder and gives each accepted connection a thread of its
 * own. That thread reads a hello, waits until expectProxy has announced the same app key,
 * generation and process, then attaches a channel to the route table and passes on control
 * messages until the connection ends. mutex_ guards the shared lists and counters, and each
 * connection has its own mutex for its descriptor and channel. Where both are held, mutex_ is
 * taken first. Sending and routing go straight to the table.
 */
#include "app/proxy/ipc/DockProxyIPCServer.hpp"

#include "app/proxy/ipc/DockProxyWireCodec.hpp"
#include "app/proxy/ipc/ProxyControlJson.hpp"
#include "app/proxy/ipc/SocketChildChannel.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/support/JsonWriter.hpp"
#include "app/support/XdgPaths.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvi::app {

// One accepted connection: its descriptor until its reading loop closes it, and that loop's thread.
struct DockProxyIPCServer::Connection {
    // Guards fd, ended and channel. The serving thread reads fd, peer and acceptedAt without it at
    // its start, as they are set before the thread exists.
    std::mutex mutex;
    int fd = -1;  // -1 once closed (or taken over by its channel)
    // Set at the very end of serving, so joining a thread whose connection has ended takes hardly
    // any time.
    bool ended = false;
    std::shared_ptr<SocketChildChannel> channel;
    ucred peer{};
    std::chrono::steady_clock::time_point acceptedAt;
    std::thread thread;

    // Ends the connection from another thread: its reading loop wakes and closes it.
    void shutDown() {
        // Held across the test and the shutdown, so the descriptor cannot be closed and its number
        // reused in between.
        std::lock_guard lock(mutex);
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        if (channel) channel->close();
    }
};

namespace {

void setBuffers(int fd) {
    const int size = DockProxyIPCServer::kSocketBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

std::string_view textOf(const DockProxyWireCodec::Bytes& payload) {
    return {reinterpret_cast<const char*>(payload.data()), payload.size()};
}

// A hello's app key as a warning may show it: its first bytes as a JSON string, so no quote,
// control character or bracket of the sender's can pass for a field or a line of the log.
std::string quotedAppKey(std::string_view appKey) {
    const bool cut = appKey.size() > DockProxyIPCServer::kLoggedAppKeyBytes;
    auto text = json::JsonWriter().string(appKey.substr(0, DockProxyIPCServer::kLoggedAppKeyBytes)).finish();
    // The ellipsis stands outside the quotes, so a key that itself ends in one does not look cut.
    // If the writer yields no text, an empty pair of quotes is shown.
    return text.value_or("\"\"") + (cut ? "…" : "");
}

}  // namespace

DockProxyIPCServer::DockProxyIPCServer(Callbacks callbacks, QuorviLogger& logger)
    : callbacks_(std::move(callbacks)), logger_(logger) {
    listen();
}

DockProxyIPCServer::~DockProxyIPCServer() { stop(); }

// Each failure just returns with listenFD_ still -1 and no accept thread, which isListening then
// reports.
void DockProxyIPCServer::listen() {
    const std::string name = "ipc-" + std::to_string(::getpid()) + ".sock";
    constexpr std::size_t kPathRoom = sizeof(sockaddr_un::sun_path);  // with its terminating zero
    std::optional<std::filesystem::path> folder = xdg::privateTempDir();
    // The size leaves out the terminating zero, hence >=. With 108 bytes of room and the name
    // "ipc-4242.sock", the slash and name take 14, so a folder of up to 93 bytes fits; a longer
    // one, or none, leads to the short folder below.
    if (!folder || (*folder / name).native().size() >= kPathRoom) {
        char pattern[] = "/tmp/quorvi-ipc-XXXXXX";
        // Replaces the six X in place and creates the folder with access for its owner only.
        if (::mkdtemp(pattern) == nullptr) return;
        folder = pattern;
        ownFolder_ = folder;
    }
    const std::string path = (*folder / name).native();
    if (path.size() >= kPathRoom) return;
    socketPath_ = path;

    // Our own folder, closed to everyone else: a file there is ours, from an earlier run.
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    setBuffers(fd);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    // bind creates the socket file, and 077 strips all group and other access from it. The mask
    // belongs to the whole process, so it is put back at once, whether bind succeeded or not.
    const mode_t previous = ::umask(077);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length);
    ::umask(previous);
    if (bound != 0) {
        ::close(fd);
        return;
    }
    if (::listen(fd, 32) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return;
    }
    // Set before the thread starts, because the accept loop leaves as soon as it reads a negative
    // descriptor.
    listenFD_ = fd;
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

bool DockProxyIPCServer::isListening() const {
    std::lock_guard lock(mutex_);
    return listenFD_ >= 0;
}

// May come before or after the proxy's hello: a hello that arrives first waits for the
// notification. A later call for the same app key replaces the earlier generation and pid.
void DockProxyIPCServer::expectProxy(const std::string& appKey, std::uint64_t generation, pid_t pid) {
    {
        std::lock_guard lock(mutex_);
        expected_[appKey] = Expected{generation, pid};
    }
    expectedChanged_.notify_all();
}

// Stops further admissions only; a connection already admitted carries on. A hello still waiting
// is not woken and runs into its deadline.
void DockProxyIPCServer::forgetProxy(const std::string& appKey) {
    std::lock_guard lock(mutex_);
    expected_.erase(appKey);
}

void DockProxyIPCServer::refuse(uid_t uid, pid_t pid, std::string_view reason) {
    std::string line = "refused a proxy connection (uid ";
    line.append(std::to_string(uid)).append(", pid ").append(std::to_string(pid)).append("): ").append(reason);
    logger_.warn("IPC", line);
}

// The caller holds mutex_. Ended connections are moved out rather than joined here, so that the
// joins can happen after the lock is released.
void DockProxyIPCServer::reapLocked(std::list<std::shared_ptr<Connection>>& finished) {
    for (auto it = connections_.begin(); it != connections_.end();) {
        bool ended = false;
        {
            std::lock_guard lock((*it)->mutex);
            ended = (*it)->ended;
        }
        if (ended) {
            finished.push_back(std::move(*it));
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void DockProxyIPCServer::acceptLoop() {
    const uid_t ourUID = ::getuid();
    for (;;) {
        int listenFD;
        {
            std::lock_guard lock(mutex_);
            // Read anew each round, so a stop that came between two accepts ends the loop.
            listenFD = listenFD_;
        }
        if (listenFD < 0) return;
        const int fd = ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors or memory. The pending connection stays in the backlog and accept
            // would fail again immediately, so the pause keeps the loop from spinning until
            // something is freed.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                ::usleep(10'000);
                continue;
            }
            // Reached among others when stop shuts the listening socket down.
            return;
        }
        ucred peer{};
        socklen_t peerLength = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0) {
            // The zeros mean unknown here, not the root user.
            refuse(0, 0, "no peer credentials");
            ::close(fd);
            continue;
        }
        if (peer.uid != ourUID) {
            refuse(peer.uid, peer.pid, "another user");
            ::close(fd);
            continue;
        }
        setBuffers(fd);
        std::list<std::shared_ptr<Connection>> finished;
        bool refused = false;
        {
            std::lock_guard lock(mutex_);
            reapLocked(finished);
            if (stopped_) {
                refused = true;
            } else if (waiting_ >= kMaxWaitingConnections) {
                refused = true;
            } else {
                auto connection = std::make_shared<Connection>();
                connection->fd = fd;
                connection->peer = peer;
                connection->acceptedAt = std::chrono::steady_clock::now();
                ++waiting_;
                connections_.push_back(connection);
                // The lambda holds the connection too, so it lives at least as long as its thread
                // runs. The thread is stored while mutex_ is held, and the accept loop and stop
                // are the two places that join it.
                connection->thread = std::thread([this, connection] { serve(connection); });
            }
        }
        // Done without mutex_, so other callers are not held up by a thread that is just
        // finishing.
        for (auto& done : finished) done->thread.join();
        if (refused) {
            refuse(peer.uid, peer.pid, "too many connections waiting for admission");
            ::close(fd);
        }
    }
}

bool DockProxyIPCServer::awaitAdmission(const std::string& appKey, std::uint64_t generation, pid_t pid,
                                        std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The condition is tested before any waiting, so an app key announced earlier is admitted at
    // once. A hello of generation 3 against an entry of generation 4 waits until the entry changes
    // or the deadline passes. A stop also satisfies the condition, to end the wait early, and the
    // final test turns that into a refusal.
    return expectedChanged_.wait_until(lock, deadline, [&] {
        if (stopped_) return true;
        const auto entry = expected_.find(appKey);
        return entry != expected_.end() && entry->second.generation == generation && entry->second.pid == pid;
    }) && !stopped_;
}

void DockProxyIPCServer::serve(const std::shared_ptr<Connection>& connection) {
    const int fd = connection->fd;
    const ucred peer = connection->peer;
    // One deadline for reading the hello and for the admission together, counted from the accept:
    // a slow hello leaves less time to be expected.
    const auto deadline = connection->acceptedAt + kHelloTimeout;

    // Gives the waiting place back and closes the descriptor; used on every way out before a
    // channel exists. mutex_ is released before the connection's mutex is taken, since the accept
    // loop nests them the other way round. Closing and setting -1 under one lock keeps shutDown
    // off a reused number.
    const auto endUnadmitted = [&](std::string_view reason) {
        refuse(peer.uid, peer.pid, reason);
        {
            std::lock_guard lock(mutex_);
            --waiting_;
        }
        std::lock_guard lock(connection->mutex);
        ::close(fd);
        connection->fd = -1;
        connection->ended = true;
    };

    const auto first = DockProxyWireCodec::readFrame(fd, kHelloReadLimit, deadline);
    if (!first) return endUnadmitted("no hello within the time allowed");
    std::optional<ProxyToParentControl> hello;
    if (first->kind == static_cast<std::uint8_t>(DockProxyFrameKind::control)) {
        hello = ProxyControlJson::decodeProxyToParent(textOf(first->payload));
    }
    if (!hello || hello->kind != ProxyToParentControl::Kind::hello) return endUnadmitted("first frame not a hello");
    if (!hello->appKey || hello->appKey->empty()) return endUnadmitted("hello without an app key");
    const std::string appKey = *hello->appKey;
    // A hello without a generation counts as generation 0 and matches only an entry announced with
    // 0.
    const std::uint64_t generation = hello->generation.value_or(0);
    // The pid compared is the one the kernel reported, not the one written in the hello.
    if (!awaitAdmission(appKey, generation, peer.pid, deadline)) {
        return endUnadmitted("hello of app key " + quotedAppKey(appKey) + " generation " +
                             std::to_string(generation) + " not expected from this process");
    }

    auto channel = std::make_shared<SocketChildChannel>(fd);
    {
        std::lock_guard lock(mutex_);
        --waiting_;
    }
    {
        // Channel and descriptor change hands under one lock, so shutDown finds one or the other
        // and can always end the connection.
        std::lock_guard lock(connection->mutex);
        connection->channel = channel;
        connection->fd = -1;  // the channel's now
    }
    bool stopping;
    {
        std::lock_guard lock(mutex_);
        // A stop before this point skips the attaching. One that comes later still reaches the
        // channel through shutDown, so the loop below ends.
        stopping = stopped_;
    }
    if (!stopping) {
        // Attached before the callback, so that onChildConnected can already send to this app key.
        table_.attachChannel(appKey, channel, generation, peer.pid);
        if (callbacks_.onChildConnected) callbacks_.onChildConnected(appKey, peer.pid);
        for (;;) {
            const auto frame = DockProxyWireCodec::readFrame(fd, DockProxyWireCodec::kParentReadLimit);
            if (!frame) break;
            // Frames of other kinds and messages that do not decode are passed over without ending
            // the connection.
            if (frame->kind != static_cast<std::uint8_t>(DockProxyFrameKind::control)) continue;
            const auto message = ProxyControlJson::decodeProxyToParent(textOf(frame->payload));
            if (!message) continue;
            // The app key was settled at admission and cannot change; messages below are reported
            // under that key, whatever their own appKey field says.
            if (message->kind == ProxyToParentControl::Kind::hello) {
                refuse(peer.uid, peer.pid, "a second hello from the proxy of app key " + quotedAppKey(appKey));
                break;
            }
            if (callbacks_.onControlMessage) callbacks_.onControlMessage(appKey, *message);
        }
        // Names the channel, not just the app key, so the table can tell it from a newer channel
        // under the same key.
        table_.detachChannel(appKey, *channel);
    }
    channel->finish();
    std::lock_guard lock(connection->mutex);
    connection->channel.reset();
    connection->ended = true;
}

// Ends everything in order: no new connections, then the table, then the existing connections. A
// repeated call finds no descriptor, thread or connection and does nothing more. It must not be
// called from a callback on a serving thread, which would have to join itself.
void DockProxyIPCServer::stop() {
    int listenFD;
    std::list<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        listenFD = std::exchange(listenFD_, -1);
        expected_.clear();
    }
    // Wakes the hellos waiting for admission, so that their threads need not sit out the deadline.
    expectedChanged_.notify_all();
    // Wakes the blocked accept. The close waits until the thread is joined, as the loop may still
    // hold this number and it could be reused.
    if (listenFD >= 0) ::shutdown(listenFD, SHUT_RDWR);
    if (acceptThread_.joinable()) acceptThread_.join();
    if (listenFD >= 0) ::close(listenFD);
    {
        std::lock_guard lock(mutex_);
        // With the accept thread gone no connection can be added any more, so this takes them all.
        connections.swap(connections_);
    }
    table_.stop();
    // All are shut down before the first join, so they wind down side by side rather than one
    // after another.
    for (auto& connection : connections) connection->shutDown();
    for (auto& connection : connections) connection->thread.join();
    if (!socketPath_.empty() && listenFD >= 0) ::unlink(socketPath_.c_str());
    // rmdir removes only an empty folder, so the socket file has to go first.
    if (ownFolder_) {
        ::rmdir(ownFolder_->c_str());
        ownFolder_.reset();
    }
}

// The table's operations.
void DockProxyIPCServer::sendControl(const ParentToProxyControl& message, const std::string& appKey) {
    table_.sendControl(message, appKey);
}
void DockProxyIPCServer::sendVideoPacket(SharedVideoPacket packet, const std::string& appKey,
                                         const std::optional<std::string>& sessionID) {
    table_.sendVideoPacket(std::move(packet), appKey, sessionID);
}
// The packet is only lent here, so the caller still has it to pass to routeVideoPacket; that one
// takes it over.
bool DockProxyIPCServer::forwardVideoPacketFast(const std::string& sessionID, const SharedVideoPacket& packet) {
    return table_.forwardVideoPacketFast(sessionID, packet);
}
VideoRouteOutcome DockProxyIPCServer::routeVideoPacket(const std::string& sessionID, SharedVideoPacket packet) {
    return table_.routeVideoPacket(sessionID, std::move(packet));
}
void DockProxyIPCServer::bindWindowRoute(const std::string& sessionID, std::uint32_t windowID,
                                         const std::string& appKey) {
    table_.bindWindowRoute(sessionID, windowID, appKey);
}
bool DockProxyIPCServer::hasSeenVideo(const std::string& sessionID, std::uint32_t windowID) const {
    return table_.hasSeenVideo(sessionID, windowID);
}
void DockProxyIPCServer::unbindWindowRoute(const std::string& sessionID, std::uint32_t windowID) {
    table_.unbindWindowRoute(sessionID, windowID);
}
void DockProxyIPCServer::unbindAllRoutes(const std::string& sessionID) { table_.unbindAllRoutes(sessionID); }
void DockProxyIPCServer::setLocallyClosedWindows(const std::string& sessionID, std::set<std::uint32_t> windowIDs) {
    table_.setLocallyClosedWindows(sessionID, std::move(windowIDs));
}
bool DockProxyIPCServer::hasEarlyVideo(const std::string& sessionID, std::uint32_t windowID) const {
    return table_.hasEarlyVideo(sessionID, windowID);
}
void DockProxyIPCServer::setEarlyVideoNotifier(const std::string& sessionID,
                                               std::function<void(std::uint32_t)> notifier) {
    table_.setEarlyVideoNotifier(sessionID, std::move(notifier));
}
// Goes straight to the table without the admission check, which applies only to connections
// accepted on the socket.
void DockProxyIPCServer::attachChannel(const std::string& appKey, std::shared_ptr<ChildChannel> channel,
                                       std::uint64_t generation, std::int32_t pid) {
    table_.attachChannel(appKey, std::move(channel), generation, pid);
}
void DockProxyIPCServer::detachChannel(const std::string& appKey, std::uint64_t generation) {
    table_.detachChannel(appKey, generation);
}
void DockProxyIPCServer::detachChannel(const std::string& appKey, const ChildChannel& channel) {
    table_.detachChannel(appKey, channel);
}
// Leaves expected_ alone: the same process could be admitted again until forgetProxy is called.
void DockProxyIPCServer::removeAppChannel(const std::string& appKey) { table_.removeAppChannel(appKey); }
bool DockProxyIPCServer::hasChannel(const std::string& appKey) const { return table_.hasChannel(appKey); }
std::optional<std::int32_t> DockProxyIPCServer::childPID(const std::string& appKey) const {
    return table_.childPID(appKey);
}
// Shows the table only; connections still waiting for admission do not appear in it.
ProxyRouteTableSnapshot DockProxyIPCServer::snapshot() const { return table_.snapshot(); }

}  // namespace quorvi::app
