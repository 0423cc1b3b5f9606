/*
 * Runs a real client and server endpoint against each other over loopback, from handshake to
 * close. One coroutine dials, sends a message on a bidirectional stream and collects the reply,
 * while a second one, spawned beside it, accepts and echoes. Each side's finish ends the other's
 * read loop, and the client's close lets the echo coroutine end.
 */
#include <array>
#include <numeric>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/unit/transport/quic/QuicTestSupport.hpp"

namespace quorvi::quic::test {
namespace {

using boost::asio::awaitable;
using boost::asio::ip::udp;
using namespace boost::asio::experimental::awaitable_operators;

class QuicEngineTest : public ::testing::Test {
protected:
    IoThread io;
    std::shared_ptr<const TlsCredentials> server_creds = make_credentials("server-device");

    // Port 0 lets the system choose a free port, so the test must ask local_address for the real
    // one before dialling.
    Endpoint bind_server(ServerConfig config, udp::endpoint local = {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        EndpointConfig ec;
        ec.local = local;
        ec.server = std::move(config);
        auto ep = Endpoint::bind(io.executor(), std::move(ec));
        EXPECT_TRUE(ep.has_value()) << (ep ? "" : ep.error().to_string());
        return *ep;
    }
    // With no server configuration set, this endpoint is used for dialling only.
    Endpoint bind_client(udp::endpoint local = {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        EndpointConfig ec;
        ec.local = local;
        auto ep = Endpoint::bind(io.executor(), std::move(ec));
        EXPECT_TRUE(ep.has_value()) << (ep ? "" : ep.error().to_string());
        return *ep;
    }
};

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST_F(QuicEngineTest, HandshakeAndBidirectionalEcho) {
    auto server = bind_server(server_config(server_creds));
    auto client = bind_client();
    const auto target = server.local_address();

    auto result = io.run([&]() -> awaitable<std::string> {
        auto echo = [&]() -> awaitable<void> {
            auto conn = co_await server.accept();
            EXPECT_TRUE(conn.has_value());
            auto stream = co_await conn->accept_bidi();
            EXPECT_TRUE(stream.has_value());
            std::array<std::uint8_t, 4096> buf{};
            for (;;) {
                auto n = co_await stream->recv.read_chunk(buf);
                EXPECT_TRUE(n.has_value());
                // A read has three outcomes: an error, an empty optional at the end of the stream,
                // or a byte count. Both tests must pass before **n may be used.
                if (!n || !*n) break;
                auto w = co_await stream->send.write_all(std::span(buf.data(), **n));
                EXPECT_TRUE(w.has_value());
            }
            stream->send.finish();
            // The client's coroutine, which owns the echo lambda, may have returned by the time
            // this wait ends, so nothing after it may use a captured variable.
            co_await conn->closed();
        };
        boost::asio::co_spawn(co_await boost::asio::this_coro::executor, echo(), boost::asio::detached);

        auto conn = co_await client.connect(target, client_config());
        EXPECT_TRUE(conn.has_value()) << (conn ? "" : conn.error().to_string());
        // The ASSERT macros contain a plain return, which a coroutine does not allow, so a failed
        // check is followed by co_return.
        if (!conn) co_return std::string();
        EXPECT_EQ(conn->alpn(), "quorvi/1");
        EXPECT_EQ(conn->peer_certificate(), server_creds->leaf_der());
        auto stream = co_await conn->open_bidi();
        EXPECT_TRUE(stream.has_value());
        const auto msg = bytes_of("hello over quic");
        EXPECT_TRUE((co_await stream->send.write_all(msg)).has_value());
        // Without this the echo loop would keep waiting for more data and never finish its own
        // side, and the loop below would not end.
        stream->send.finish();
        std::string back;
        // Smaller than the 15-byte message on purpose of the loop: the reply needs at least three
        // reads, for example 7, 7 and 1 bytes.
        std::array<std::uint8_t, 7> buf{};
        for (;;) {
            auto n = co_await stream->recv.read_chunk(buf);
            EXPECT_TRUE(n.has_value());
            if (!n || !*n) break;
            back.append(reinterpret_cast<const char*>(buf.data()), **n);
        }
        conn->close(0, "done");
        co_return back;
    }());
    EXPECT_EQ(result, "hello over quic");
}

}  // namespace
}  // namespace quorvi::quic::test
