// Each end against a hand-made other end in this process: the server under malformed frames of an
// admitted proxy and under first frames it refuses, and the client towards an application that
// stopped reading.
#include "app/proxy/ipc/DockProxyIPCClient.hpp"
#include "app/proxy/ipc/DockProxyIPCServer.hpp"
#include "app/proxy/ipc/DockProxyWireCodec.hpp"
#include "tests/app/proxy_ipc/TestLogger.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
namespace codec = DockProxyWireCodec;

// Copies one byte more than the path's length so the terminating zero goes along; the path and
// that zero must fit into sun_path, 108 bytes on Linux.
sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Frames the text as it stands without parsing it, so the tests can send broken JSON or an empty
// payload inside a well-formed frame.
codec::Bytes control(const std::string& text) {
    return codec::encodeFrame(DockProxyFrameKind::control,
                              {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(ProxyIPCRawPeer, MalformedFramesOfAnAdmittedProxyAreDroppedAndTheConnectionKept) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    ipctest::TestLogger logs;
    DockProxyIPCServer server(DockProxyIPCServer::Callbacks{
                                  .onChildConnected = {},
                                  .onControlMessage =
                                      [&](const std::string&, const ProxyToParentControl& message) {
                                          std::lock_guard lock(mutex);
                                          // A message without text is recorded as "?", so a bad
                                          // frame that was delivered would still spoil the
                                          // comparison below.
                                          texts.push_back(message.text.value_or("?"));
                                          changed.notify_all();
                                      },
                              },
                              logs.logger);
    // Both ends live in this process, so the proxy's expected process id is the test's own.
    server.expectProxy("k", 1, ::getpid());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = addressOf(server.socketPath());
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    codec::Bytes stream = control(R"({"kind":"hello","appKey":"k","generation":1})");
    // In order: a million unclosed brackets, which would nest a recursive parser that deep; a
    // number where text is a string; an empty payload; kind 0 with one byte; a video frame (kind
    // 1) of two bytes. The valid frame comes last as a marker: one connection keeps its order, so
    // once "after" is there, the frames before it have been dealt with.
    for (const auto& frame : {control(std::string(1 << 20, '[')), control(R"({"kind":"debugLog","text":3})"),
                              control(""), codec::Bytes{0, 1, 0, 0, 0, 9}, codec::Bytes{1, 2, 0, 0, 0, 9, 9},
                              control(R"({"kind":"debugLog","text":"after"})")}) {
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // The stream is over 1 MiB, more than a socket usually buffers, so the write can block until
    // the server reads. Its own thread leaves the test free to wait with a time limit.
    std::thread writer([&] { codec::writeAll(fd, stream); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return !texts.empty(); }));
        EXPECT_EQ(texts, std::vector<std::string>{"after"});
    }
    // The writer must be done with the descriptor before it is closed, and the channel is checked
    // while the connection is still open.
    writer.join();
    EXPECT_TRUE(server.hasChannel("k"));
    ::close(fd);
    server.stop();
    EXPECT_TRUE(logs.ipcEntries().empty()) << "an admitted proxy's bad frames are no refusal";
}

struct FirstFrameCase {
    const char* name;
    codec::Bytes frame;
    // The text the warning has to end with.
    const char* reason;
};
class ProxyIPCRawPeerFirstFrame : public ::testing::TestWithParam<FirstFrameCase> {};

// The warning is in the log by the time the connection closes, and there is one only.
TEST_P(ProxyIPCRawPeerFirstFrame, IsRefusedWithOneWarningWrittenBeforeTheClose) {
    ipctest::TestLogger logs;
    DockProxyIPCServer server(DockProxyIPCServer::Callbacks{}, logs.logger);
    server.expectProxy("k", 1, ::getpid());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = addressOf(server.socketPath());
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(codec::writeAll(fd, GetParam().frame));
    // The end of the stream also counts as readable, so poll returns 1 for a bare close; 0 would
    // mean that 30 seconds passed without one.
    pollfd ready{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 30'000), 1);
    std::uint8_t byte;
    // Only 0 is an orderly end: a byte sent back would give 1, a reset -1.
    ASSERT_EQ(::read(fd, &byte, 1), 0) << "the server closes the connection";
    // Read straight after the close and before stop(), since a warning written any later has to
    // fail the test.
    const auto warnings = logs.ipcEntries();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, QuorviLogLevel::warn);
    // Matching the end leaves out the time of day in front and proves that nothing follows the
    // reason.
    const std::string expected = "] [WARN ] [IPC] refused a proxy connection (uid " + std::to_string(::getuid()) +
                                 ", pid " + std::to_string(::getpid()) + "): " + GetParam().reason;
    EXPECT_TRUE(warnings[0].formatted.ends_with(expected)) << warnings[0].formatted;
    ::close(fd);
    server.stop();
    // Counted again after the stop, so a second warning from the shutdown would show.
    EXPECT_EQ(logs.ipcEntries().size(), 1u);
}

// A header alone: kind 2, then a four-byte length one past the limit for a hello, with no payload
// behind it. The expected reason is the same as for a silent connection.
codec::Bytes tooLongForAHello() {
    codec::Bytes header{2, 0, 0, 0, 0};
    const std::uint32_t length = DockProxyIPCServer::kHelloReadLimit + 1;
    std::memcpy(header.data() + 1, &length, 4);
    return header;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyIPCRawPeerFirstFrame,
    ::testing::Values(
        FirstFrameCase{"notAHello", control(R"({"kind":"debugLog","text":"x","appKey":"k"})"), "first frame not a hello"},
        FirstFrameCase{"noAppKey", control(R"({"kind":"hello","generation":1})"), "hello without an app key"},
        FirstFrameCase{"tooLong", tooLongForAHello(), "no hello within the time allowed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyIPCRawPeer, TheClientShutsDownPast16MiBForAnApplicationThatStoppedReading) {
    test::TempDir folder;
    const std::string path = (folder / "app.sock").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = addressOf(path);
    // Bound and listening before the client starts, so its connection finds a socket at the path.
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
    // The future can be taken only once, so it is kept for both the polling in the loop and the
    // final wait.
    auto ended = disconnected.get_future();
    // At 1 MiB each, 64 messages go well past 16 MiB plus what the socket buffers, and the cap
    // ends the loop even if the client never gives up.
    for (int i = 0; i < 64 && ended.wait_for(0s) != std::future_status::ready; ++i) client.sendControl(big);
    // The accepted end stays open until after this wait, so the disconnect can't come from the
    // other side closing.
    EXPECT_EQ(ended.wait_for(30s), std::future_status::ready);
    ::close(accepted);
    ::close(listener);
}

}  // namespace
}  // namespace quorvi::app
