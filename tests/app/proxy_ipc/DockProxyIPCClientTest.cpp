// A proxy's client and input sink against the real server in this process (so the server's
// process id is ours), and against servers that are not the application that launched it.
#include "app/proxy/ipc/DockProxyIPCClient.hpp"
#include "app/proxy/ipc/DockProxyIPCServer.hpp"
#include "app/proxy/ipc/IPCProxyInputSink.hpp"
#include "app/proxy/ipc/ProxyControlJson.hpp"
#include "tests/app/proxy_ipc/ProxyIpcProcesses.hpp"
#include "tests/app/proxy_ipc/TestLogger.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include <unistd.h>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;

// What a server or a client was told, in order, waited on with a deadline.
template <typename T>
class Inbox {
public:
    // Runs a proxy's client and input sink over a real socket, for the most part against a server
    // in the same process. Server and Client turn their callbacks into Inbox entries, which the
    // test thread takes out with a deadline. The usual order is a Server, a Client on its
    // socketPath(), start() and then waitConnected(), after which controls and input can pass. The
    // last test puts the server in another user's process instead.
    void push(T item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        changed_.notify_all();
    }
    std::optional<T> pop(std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before waiting, so an item pushed earlier is found at once. An
        // empty result means the limit passed, which the tests also use to show that nothing came.
        if (!changed_.wait_for(lock, limit, [&] { return !items_.empty(); })) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> items_;
};

struct Server {
    Inbox<std::string> texts;  // every message as its JSON text, "connected" for an admission
    ipctest::TestLogger logs;
    // Declared last and so destroyed first, while the inbox and logger that its callbacks use
    // still exist.
    DockProxyIPCServer server{DockProxyIPCServer::Callbacks{
                                  .onChildConnected = [this](const std::string&, std::int32_t) { texts.push("connected"); },
                                  .onControlMessage =
                                      [this](const std::string&, const ProxyToParentControl& message) {
                                          // A message that cannot be encoded still leaves an
                                          // entry, so it shows up as a mismatch instead of
                                          // vanishing.
                                          texts.push(ProxyControlJson::encode(message).value_or("?"));
                                      },
                              },
                              logs.logger};
};

struct Client {
    Inbox<ParentToProxyControl> controls;
    Inbox<int> disconnections;
    // Follows the inboxes for the same reason as the server in Server: its callbacks push into
    // them.
    DockProxyIPCClient client;
    // Key "k" and generation 2 are fixed here, and waitConnected() tells the server to expect the
    // same pair.
    Client(const std::string& path, pid_t parentPID) : client(path, "k", 2, parentPID) {}
    void start() {
        client.start({.onVideoPacket = {},
                      .onControlMessage = [this](const ParentToProxyControl& m) { controls.push(m); },
                      .onDisconnected = [this] { disconnections.push(1); }});
    }
};

// Connected and admitted: a terminate sent by the server has come back through the client.
void waitConnected(Server& server, Client& client) {
    // The client runs in this process, so the proxy's expected process id is our own.
    server.server.expectProxy("k", 2, ::getpid());
    ASSERT_EQ(server.texts.pop(), "connected");
    server.server.sendControl(ParentToProxyControl{.kind = ParentToProxyControl::Kind::terminate}, "k");
    // Taking the terminate out leaves controls empty for the test. A failed ASSERT leaves this
    // helper alone; the calling test goes on.
    ASSERT_TRUE(client.controls.pop());
}

TEST(ProxyIPCClient, NoSocketMeansDisconnectedAtOnce) {
    Client client("/nonexistent/quorvi/ipc.sock", ::getpid());
    client.start();
    EXPECT_TRUE(client.disconnections.pop());
}

TEST(ProxyIPCClient, SinkCallsBeforeTheConnectionAreDroppedAndTheHelloComesFirst) {
    Server server;
    Client client(server.server.socketPath(), ::getpid());
    IPCProxyInputSink sink(client.client);
    sink.requestKeyframe(9);  // before start: dropped
    client.start();
    waitConnected(server, client);
    // Window 0 sends nothing: the first text taken below is the request for window 5.
    sink.requestKeyframe(0);
    sink.requestKeyframe(5);
    sink.sendFileBlob(5, 1, 2, "/home/u/with blank/ä.txt");
    sink.sendKey(5, 53, true, false, 8);
    EXPECT_EQ(server.texts.pop(), R"({"kind":"requestKeyframe","windowID":5})");
    EXPECT_EQ(server.texts.pop(), R"({"kind":"fileDrop","windowID":5,"x":1,"y":2,"filePaths":["/home/u/with blank/ä.txt"]})");
    EXPECT_EQ(server.texts.pop(), R"({"kind":"key","windowID":5,"modifiers":8,"keyCode":53,"isDown":true,"isRepeat":false})");
    sink.sendMouse(5, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 1, 0);  // never sent
    // Sent after the NaN mouse event, so its being the next text shows that nothing went out for
    // the mouse.
    sink.sendTextCommit(5, "end");
    EXPECT_EQ(server.texts.pop(), R"({"kind":"textCommit","windowID":5,"text":"end"})");
}

TEST(ProxyIPCClient, StopReportsNothingAndTheServersEndReportsOnce) {
    {
        Server server;
        Client client(server.server.socketPath(), ::getpid());
        client.start();
        waitConnected(server, client);
        client.client.stop();
        server.server.stop();
        // After the client's own stop(), the end of the server must not be reported either.
        EXPECT_FALSE(client.disconnections.pop(300ms));
    }
    Server server;
    Client client(server.server.socketPath(), ::getpid());
    client.start();
    waitConnected(server, client);
    // Ends this one connection from the server's side. The first pop takes its report, and
    // stopping the whole server afterwards must not add a second.
    server.server.removeAppChannel("k");
    EXPECT_TRUE(client.disconnections.pop());
    server.server.stop();
    EXPECT_FALSE(client.disconnections.pop(300ms));
}

TEST(ProxyIPCClient, ASocketNotOfTheParentGetsNothing) {
    Server server;
    // One more than the process id of the socket's real owner, so the client takes the server for
    // a stranger.
    Client client(server.server.socketPath(), ::getpid() + 1);
    client.start();
    EXPECT_TRUE(client.disconnections.pop());
    server.server.expectProxy("k", 2, ::getpid());
    // The server does expect this proxy by now, so silence means that the client did not introduce
    // itself.
    EXPECT_FALSE(server.texts.pop(300ms));
}

// A server of another user: the peer leaves without a word, which the server sees as silence.
TEST(ProxyIPCClient, AServerOfAnotherUserGetsNothing) {
    ipctest::Host host(ipctest::otherUser());
    // The host's true process id is given, which leaves the user as the difference that makes the
    // peer turn away.
    ipctest::Peer peer(host.path, "k", 1, host.pid());
    const auto line = peer.next();
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["kind"], "disconnected");
    EXPECT_EQ(peer.process().wait_exit(), 0);
    const std::string warning = host.nextLogLine();
    EXPECT_TRUE(ipctest::contains(warning, "another user")) << warning;
}

}  // namespace
}  // namespace quorvi::app
