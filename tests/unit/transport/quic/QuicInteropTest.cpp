// The engine's server with an independent client (quic-go, tests/fixtures/quicgo_client): the
// handshake with and without a Retry, and the transport parameters the client receives.

#include <string>

#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "tests/net/support/LineProcess.hpp"
#include "tests/unit/transport/quic/QuicTestSupport.hpp"

namespace quorvi::quic::test {
namespace {

using boost::asio::awaitable;

// Accepts connections and echoes each one's first bidirectional stream.
awaitable<void> echo_server(Endpoint server) {
    // Serves one connection at a time: the next accept waits until the current connection has
    // closed. A failed accept ends the coroutine; a connection that fails before its stream
    // arrives is skipped.
    for (;;) {
        auto conn = co_await server.accept();
        if (!conn) co_return;
        auto stream = co_await conn->accept_bidi();
        if (!stream) continue;
        std::string received;
        std::array<std::uint8_t, 4096> buf{};
        for (;;) {
            auto n = co_await stream->recv.read_chunk(buf);
            // An error and the end of the stream both leave the loop, so whatever arrived by then
            // is echoed.
            if (!n || !*n) break;
            received.append(reinterpret_cast<const char*>(buf.data()), **n);
        }
        co_await stream->send.write_all(std::span(reinterpret_cast<const std::uint8_t*>(received.data()),
                                                  received.size()));
        stream->send.finish();
        co_await conn->closed();
    }
}

struct InteropCase {
    const char* name;
    // The test expects 64 to let its single client in without a Retry and 0 to cost that client
    // exactly one.
    std::size_t validate_above;
    int retries;
};

class QuicInteropTest : public ::testing::TestWithParam<std::string> {};

TEST_P(QuicInteropTest, QuicGoClientCompletesTheHandshakeWithAndWithoutRetry) {
    IoThread io;
    for (const auto& c : {InteropCase{"no Retry", 64, 0}, InteropCase{"every client validated", 0, 1}}) {
        SCOPED_TRACE(c.name);
        EndpointConfig ec;
        // Port 0 lets the system choose a free port, which is read back below for the client's
        // command line.
        ec.local = {boost::asio::ip::make_address(GetParam()), 0};
        ec.server = server_config(make_credentials("server-device"));
        ec.server->handshakes.validate_above = c.validate_above;
        auto server = Endpoint::bind(io.executor(), std::move(ec));
        ASSERT_TRUE(server);
        boost::asio::co_spawn(io.executor(), echo_server(*server), boost::asio::detached);
        const auto port = std::to_string(server->local_address().port());
        const std::string target = GetParam().find(':') != std::string::npos ? "[" + GetParam() + "]:" + port
                                                                             : GetParam() + ":" + port;
        nettest::LineProcess client({QUORVI_QUICGO_CLIENT, target, "hello from quic-go"});
        // If no line comes within 30 seconds the text is empty, which is not valid JSON, so the
        // parse check below stops the test.
        const auto line = client.read_line(std::chrono::seconds(30)).value_or("");
        EXPECT_EQ(client.wait_exit(), 0);
        // With exceptions turned off, bad input gives a discarded value, and the assertion can
        // then print the raw line.
        auto result = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(result.is_discarded()) << line;
        EXPECT_EQ(result["ok"], true) << line;
        EXPECT_EQ(result["echo"], "hello from quic-go");
        EXPECT_EQ(result["retries"], c.retries);
        // The fixed packet size is announced, so the client never sends more.
        EXPECT_EQ(result["server_max_udp_payload_size"], 1200);
        server->close(0, "");
    }
}

// Test name suffixes may hold only letters, digits and underscores, so the addresses themselves
// cannot serve.
INSTANTIATE_TEST_SUITE_P(Loopback, QuicInteropTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return info.param == "::1" ? "IPv6" : "IPv4"; });

}  // namespace
}  // namespace quorvi::quic::test
