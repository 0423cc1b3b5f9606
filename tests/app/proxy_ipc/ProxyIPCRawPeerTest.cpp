// Each end against a hand-made other end in this process: the server under malformed frames of an
// admitted proxy, and the client towards an application that stopped reading.
#include "app/proxy/ipc/DockProxyIPCClient.hpp"
#include "app/proxy/ipc/DockProxyIPCServer.hpp"
#include "app/proxy/ipc/DockProxyWireCodec.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
namespace codec = DockProxyWireCodec;

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

codec::Bytes control(const std::string& text) {
    return codec::encodeFrame(DockProxyFrameKind::control,
                              {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(ProxyIPCRawPeer, MalformedFramesOfAnAdmittedProxyAreDroppedAndTheConnectionKept) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    DockProxyIPCServer server(DockProxyIPCServer::Callbacks{
        .onChildConnected = {},
        .onControlMessage =
            [&](const std::string&, const ProxyToParentControl& message) {
                std::lock_guard lock(mutex);
                texts.push_back(message.text.value_or("?"));
                changed.notify_all();
            },
        .onRefused = {},
    });
    server.expectProxy("k", 1, ::getpid());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = addressOf(server.socketPath());
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    codec::Bytes stream = control(R"({"kind":"hello","appKey":"k","generation":1})");
    for (const auto& frame : {control(std::string(1 << 20, '[')), control(R"({"kind":"debugLog","text":3})"),
                              control(""), codec::Bytes{0, 1, 0, 0, 0, 9}, codec::Bytes{1, 2, 0, 0, 0, 9, 9},
                              control(R"({"kind":"debugLog","text":"after"})")}) {
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    std::thread writer([&] { codec::writeAll(fd, stream); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return !texts.empty(); }));
        EXPECT_EQ(texts, std::vector<std::string>{"after"});
    }
    writer.join();
    EXPECT_TRUE(server.hasChannel("k"));
    ::close(fd);
}

TEST(ProxyIPCRawPeer, TheClientShutsDownPast16MiBForAnApplicationThatStoppedReading) {
    test::TempDir folder;
    const std::string path = (folder / "app.sock").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = addressOf(path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    DockProxyIPCClient client(path, "k", 1, ::getpid());
    std::promise<void> disconnected;
    client.start({.onVideoPacket = {}, .onControlMessage = {}, .onDisconnected = [&] { disconnected.set_value(); }});
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // The hello arrives; after it nothing more is read.
    const auto hello = codec::readFrame(accepted, codec::kParentReadLimit);
    ASSERT_TRUE(hello);
    ProxyToParentControl big{.kind = ProxyToParentControl::Kind::debugLog, .text = std::string(1 << 20, 'x')};
    auto ended = disconnected.get_future();
    for (int i = 0; i < 64 && ended.wait_for(0s) != std::future_status::ready; ++i) client.sendControl(big);
    EXPECT_EQ(ended.wait_for(30s), std::future_status::ready);
    ::close(accepted);
    ::close(listener);
}

}  // namespace
}  // namespace quorvi::app
