// A proxy's last message to an application that stopped reading: the write gives up after its
// limit instead of holding the quitting proxy.
#include "app/proxy/ipc/DockProxyIPCClient.hpp"

#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;

// A listening socket whose one connection is accepted and, past the client's hello, never read.
class StalledParent {
public:
    explicit StalledParent(const std::filesystem::path& path) : path_(path.string()) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
    }
    ~StalledParent() {
        if (accepted_ >= 0) ::close(accepted_);
        ::close(listener_);
    }
    // Accepts the connection and waits for the hello, which the client writes once it counts
    // itself connected (messages sent before that are dropped).
    void accept() {
        accepted_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int small = 4096;
        ::setsockopt(accepted_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        char hello[4096];
        EXPECT_GT(::read(accepted_, hello, sizeof hello), 0);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int listener_ = -1;
    int accepted_ = -1;
};

TEST(ProxyFarewell, AStalledParentDoesNotHoldTheLastMessage) {
    test::TempDir dir;
    StalledParent parent(dir / "ipc.sock");
    DockProxyIPCClient client(parent.path(), "s::k", 1, ::getpid());
    std::promise<void> disconnected;
    DockProxyIPCClient::Callbacks callbacks;
    callbacks.onDisconnected = [&] { disconnected.set_value(); };
    client.start(std::move(callbacks));
    parent.accept();

    // More than both sockets' buffers hold, well inside the client's own queue limit.
    ProxyToParentControl bulky;
    bulky.kind = ProxyToParentControl::Kind::willTerminate;
    bulky.appKey = std::string(1u << 20, 'x');
    bulky.generation = 1;
    for (int i = 0; i < 6; ++i) client.sendControl(bulky);

    ProxyToParentControl farewell;
    farewell.kind = ProxyToParentControl::Kind::willTerminate;
    farewell.appKey = "s::k";
    farewell.generation = 1;
    auto sent = std::async(std::launch::async, [&] { return client.sendControlWithin(farewell, 1000ms); });
    if (sent.wait_for(20s) != std::future_status::ready) {
        client.stop();  // lets the blocked write end
        FAIL() << "the write still blocks";
    }
    EXPECT_FALSE(sent.get());
    // Given up, not reported as the application's disconnect.
    EXPECT_EQ(disconnected.get_future().wait_for(0s), std::future_status::timeout);
}

TEST(ProxyFarewell, AMessageTheSocketTakesIsWrittenAtOnce) {
    test::TempDir dir;
    StalledParent parent(dir / "ipc.sock");
    DockProxyIPCClient client(parent.path(), "s::k", 1, ::getpid());
    client.start({});
    parent.accept();
    ProxyToParentControl farewell;
    farewell.kind = ProxyToParentControl::Kind::willTerminate;
    farewell.appKey = "s::k";
    farewell.generation = 1;
    EXPECT_TRUE(client.sendControlWithin(farewell, 20000ms));
}

}  // namespace
}  // namespace quorvi::app
