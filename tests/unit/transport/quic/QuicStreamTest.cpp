// Streams, flow control, cancellation and endpoint lifecycle of the QUIC engine, in one process
// over loopback.

#include <atomic>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/unit/transport/quic/QuicTestSupport.hpp"

namespace quorvi::quic::test {
namespace {

using boost::asio::awaitable;
using boost::asio::ip::udp;
using namespace boost::asio::experimental::awaitable_operators;

// Drives both ends of the engine against each other: a test binds endpoints through the fixture,
// usually connects a pair, then hands a coroutine to io.run, which blocks the test thread until
// the io thread has its result. Checks inside coroutines are EXPECT_, because a failing ASSERT_
// uses a plain return that a coroutine cannot contain; the ASSERT_ checks follow on the test
// thread. Racing an operation against sleep_for with || cancels the loser, and index 1 means that
// the timer won. The last two tests leave out the client endpoint and exchange raw datagrams with
// the server through a blocking socket.
awaitable<void> sleep_for(std::chrono::milliseconds d) {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
    t.expires_after(d);
    co_await t.async_wait(boost::asio::use_awaitable);
}

// Waits until `pred` holds, polling, for at most `limit`.
template <typename Pred>
awaitable<bool> eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // The predicate runs before the clock is looked at, so a condition that already holds succeeds
    // whatever the limit. It is called on the coroutine's executor, between 5 ms sleeps, and once
    // more after the last sleep that crosses the limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) co_return false;
        co_await sleep_for(std::chrono::milliseconds(5));
    }
    co_return true;
}

// The io thread belongs to the fixture, so it outlives the endpoints and connections that are
// locals of a test body. Those handles are released first, and the IoThread destructor then waits
// for the io_context to run out of work.
class QuicStreamTest : public ::testing::Test {
protected:
    IoThread io;
    std::shared_ptr<const TlsCredentials> creds = make_credentials("server-device");

    // Without a server configuration the endpoint only dials out; the tests use such an endpoint
    // as a client and also as a peer that leaves a connect pending.
    Endpoint bind(std::optional<ServerConfig> server) {
        return bind_endpoint(io, std::move(server));
    }

    // A connected pair: [client side, server side].
    std::pair<Connection, Connection> connect(Endpoint& server, Endpoint& client, ClientConfig config = client_config()) {
        // Returns only after the server has accepted, so both handles are ready for use. If
        // connecting fails, the expectations in connect_pair fail and default-constructed handles
        // come back.
        return connect_pair(io, server, client, std::move(config));
    }
};

TEST_F(QuicStreamTest, CancelledReadConsumesNothing) {
    auto server = bind(server_config(creds));
    auto client = bind(std::nullopt);
    auto [c, s] = connect(server, client);
    const std::string got = io.run([&]() -> awaitable<std::string> {
        auto out = co_await c.open_bidi();
        const std::uint8_t first = 'a';
        // A QUIC peer learns of a stream from the first frame on it, so one byte has to go out
        // before accept_bidi can return. Reading that byte below leaves the stream empty for the
        // race.
        co_await out->send.write_all(std::span(&first, 1));
        auto in = co_await s.accept_bidi();
        std::array<std::uint8_t, 1> a{};
        co_await in->recv.read_exact(a);
        std::array<std::uint8_t, 5> buf{};
        // Nothing more has been sent: the read gives up at the time-out.
        auto raced = co_await (in->recv.read_exact(buf) || sleep_for(std::chrono::milliseconds(100)));
        EXPECT_EQ(raced.index(), 1u);
        const std::string rest = "hello";
        co_await out->send.write_all(std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()));
        // The same buffer is read again: had the cancelled read stayed active and taken bytes from
        // "hello", this one would come up short and keep waiting.
        auto r = co_await in->recv.read_exact(buf);
        EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
        co_return std::string(buf.begin(), buf.end());
    }());
    EXPECT_EQ(got, "hello");
}

TEST_F(QuicStreamTest, CancelledReadHandsBackWhatItGathered) {
    auto server = bind(server_config(creds));
    auto client = bind(std::nullopt);
    auto [c, s] = connect(server, client);
    // The span only points into the text, which is fine across a co_await here because the
    // arguments are string literals.
    const auto bytes = [](std::string_view text) {
        return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    const std::string got = io.run([&]() -> awaitable<std::string> {
        auto out = co_await c.open_bidi();
        co_await out->send.write_all(bytes("abc"));
        auto in = co_await s.accept_bidi();
        std::array<std::uint8_t, 5> buf{};
        // Three of five bytes arrive; the read gives up at the time-out holding them.
        auto raced = co_await (in->recv.read_exact(buf) || sleep_for(std::chrono::milliseconds(200)));
        EXPECT_EQ(raced.index(), 1u);
        co_await out->send.write_all(bytes("de"));
        // This read starts again at the front of buf, so it yields "abcde" only if the three bytes
        // taken earlier went back to the stream ahead of "de". If they were lost, it would have
        // two bytes of five and wait for three that never come.
        auto r = co_await in->recv.read_exact(buf);
        EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
        co_return std::string(buf.begin(), buf.end());
    }());
    EXPECT_EQ(got, "abcde");
}

TEST_F(QuicStreamTest, CancelledConnectReportsTheCancellation) {
    // Bound without a server configuration: it provides a real local address to dial, but no
    // handshake completes there, so the attempt is still pending when the timer fires.
    auto silent = bind(std::nullopt);
    auto client = bind(std::nullopt);
    const auto result = io.run([&]() -> awaitable<std::optional<Result<Connection>>> {
        std::optional<Result<Connection>> got;
        // The race throws away the loser's value, so the attempt stores its result in a variable
        // that outlives it.
        auto attempt = [&]() -> awaitable<void> { got = co_await client.connect(silent.local_address(), client_config()); };
        // The time-out wins and cancels the attempt; the operators wait for it to complete.
        co_await (attempt() || sleep_for(std::chrono::milliseconds(100)));
        co_return got;
    }());
    // Two layers are checked: the outer optional is filled only if connect returned instead of
    // throwing, and the inner result must then hold an error.
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind(), QuorviError::Kind::QuicConnect) << result->error().to_string();
}

TEST_F(QuicStreamTest, CancelledConnectAbandonsTheAttempt) {
    auto silent = bind(std::nullopt);
    auto client = bind(std::nullopt);
    const bool gone = io.run([&]() -> awaitable<bool> {
        auto raced = co_await (client.connect(silent.local_address(), client_config()) ||
                               sleep_for(std::chrono::milliseconds(100)));
        EXPECT_EQ(raced.index(), 1u);
        // The count is polled, for up to 5 s, so the test does not depend on the attempt's state
        // being gone at the very moment the race returns.
        co_return co_await eventually([&] { return client.connection_count() == 0; });
    }());
    EXPECT_TRUE(gone);
}

TEST_F(QuicStreamTest, CancelledAcceptTakesNoConnection) {
    auto server = bind(server_config(creds));
    auto client = bind(std::nullopt);
    const bool ok = io.run([&]() -> awaitable<bool> {
        // No client exists yet, so the timer wins. The connection made afterwards must reach the
        // second accept and not be lost to the abandoned one.
        auto raced = co_await (server.accept() || sleep_for(std::chrono::milliseconds(50)));
        EXPECT_EQ(raced.index(), 1u);
        auto c = co_await client.connect(server.local_address(), client_config());
        EXPECT_TRUE(c);
        auto s = co_await server.accept();
        co_return s.has_value();
    }());
    EXPECT_TRUE(ok);
}

TEST_F(QuicStreamTest, StreamLimitIsExtendedAsStreamsClose) {
    auto sc = server_config(creds);
    // With 25 streams and a limit of 4, the first four opens use up the initial credit. The fifth,
    // and those after it, can go ahead only once the server grants more as earlier streams end.
    sc.transport.max_concurrent_uni_streams = 4;
    auto server = bind(sc);
    auto client = bind(std::nullopt);
    auto [c, s] = connect(server, client);
    constexpr int kStreams = 25;
    const int received = io.run([&]() -> awaitable<int> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto count = std::make_shared<int>(0);
        // The reader is detached, so it keeps its own connection handle and shares ownership of
        // the counter instead of referring to locals of this coroutine.
        auto reader = [s = s, count]() mutable -> awaitable<void> {
            for (int i = 0; i < kStreams; ++i) {
                auto in = co_await s.accept_uni();
                if (!in) co_return;
                std::array<std::uint8_t, 64> buf{};
                for (;;) {
                    auto n = co_await in->read_chunk(buf);
                    if (!n || !*n) break;
                }
                ++*count;
            }
        };
        boost::asio::co_spawn(executor, reader, boost::asio::detached);
        for (int i = 0; i < kStreams; ++i) {
            auto out = co_await c.open_uni();
            EXPECT_TRUE(out) << (out ? "" : out.error().to_string());
            if (!out) break;
            const std::uint8_t b = static_cast<std::uint8_t>(i);
            co_await out->write_all(std::span(&b, 1));
            out->finish();
        }
        // The last stream may still be on its way when the open loop ends, so the reader gets up
        // to 5 s to catch up.
        co_await eventually([&] { return *count == kStreams; });
        co_return *count;
    }());
    EXPECT_EQ(received, kStreams);
}

TEST_F(QuicStreamTest, SlowReaderHoldsTheWriterBack) {
    auto sc = server_config(creds);
    // The 1 MiB payload is sixteen times the stream window and eight times the connection window,
    // so the write cannot finish without a reader.
    sc.transport.stream_receive_window = 64 * 1024;
    sc.transport.connection_receive_window = 128 * 1024;
    auto server = bind(sc);
    auto client = bind(std::nullopt);
    auto config = client_config();
    config.transport.send_window = 64 * 1024;
    auto [c, s] = connect(server, client, config);
    std::vector<std::uint8_t> data(1024 * 1024);
    // The i / 251 term breaks the 256-byte period that i * 7 alone would have: byte 0 is 0, while
    // byte 256 is 1792 + 1, which is 1 modulo 256. Misplaced or repeated blocks therefore show up
    // in the final comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const auto got = io.run([&]() -> awaitable<std::vector<std::uint8_t>> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto written = std::make_shared<std::atomic<bool>>(false);
        auto out = co_await c.open_uni();
        auto writer = [&data, written, out = std::move(*out)]() mutable -> awaitable<void> {
            auto w = co_await out.write_all(data);
            EXPECT_TRUE(w) << (w ? "" : w.error().to_string());
            out.finish();
            *written = true;
        };
        boost::asio::co_spawn(executor, std::move(writer), boost::asio::detached);
        auto in = co_await s.accept_uni();
        co_await sleep_for(std::chrono::milliseconds(300));
        // 1 MiB cannot be queued: the reader has taken nothing and the windows are small.
        EXPECT_FALSE(written->load());
        std::vector<std::uint8_t> all;
        std::vector<std::uint8_t> buf(10'000);
        for (;;) {
            auto n = co_await in->read_chunk(buf);
            EXPECT_TRUE(n);
            // There are three outcomes: an error, an empty value at the end of the stream, or a
            // byte count, which is why the count is reached through two dereferences.
            if (!n || !*n) break;
            all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(**n));
        }
        // One thread runs the io_context, and the writer sets the flag right after finish()
        // without suspending in between. A reader that has seen the end of the stream therefore
        // finds it set.
        EXPECT_TRUE(written->load());
        co_return all;
    }());
    EXPECT_EQ(got, data);
}

TEST_F(QuicStreamTest, AStalledStreamDoesNotHoldBackTheOthers) {
    auto sc = server_config(creds);
    // Only the stream window is tight here: the stalled stream can fill its 64 KiB and still leave
    // most of the 8 MiB connection window to others.
    sc.transport.stream_receive_window = 64 * 1024;
    sc.transport.connection_receive_window = 8 * 1024 * 1024;
    auto server = bind(sc);
    auto client = bind(std::nullopt);
    auto config = client_config();
    config.transport.send_window = 1024 * 1024;
    auto [c, s] = connect(server, client, config);
    const std::vector<std::uint8_t> big(4 * 1024 * 1024, 0xab);
    const std::vector<std::uint8_t> small(100'000, 0xcd);
    const bool ok = io.run([&]() -> awaitable<bool> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto stalled = co_await c.open_uni();
        // Nobody reads this stream: its writer waits for ever.
        boost::asio::co_spawn(
            executor, [&big, out = std::move(*stalled)]() mutable -> awaitable<void> { co_await out.write_all(big); },
            boost::asio::detached);
        // This handle is never read but has to stay alive: dropping it would ask the peer to stop
        // sending, and the first stream would no longer be stalled.
        auto first = co_await s.accept_uni();
        // Gives the first writer time to run into its limit before the second stream is opened.
        co_await sleep_for(std::chrono::milliseconds(100));
        auto other = co_await c.open_uni();
        // Nobody has accepted this stream yet, so the write must return while 100,000 - 65,536 =
        // 34,464 bytes still exceed the receive window.
        auto w = co_await (other->write_all(small) || sleep_for(std::chrono::seconds(3)));
        EXPECT_EQ(w.index(), 0u) << "the second stream's write was held back";
        other->finish();
        auto second = co_await s.accept_uni();
        std::vector<std::uint8_t> got(small.size());
        auto r = co_await second->read_exact(got);
        // Lets the stalled writer end, so that the io_context can run out of work when the fixture
        // is destroyed.
        c.close(0, "");
        co_return r.has_value() && got == small;
    }());
    EXPECT_TRUE(ok);
}

TEST_F(QuicStreamTest, ReleasingTheLastHandleClosesTheConnectionWithCodeZero) {
    auto server = bind(server_config(creds));
    auto client = bind(std::nullopt);
    auto [c, s] = connect(server, client);
    // Assigning an empty handle releases the client's only one. The server must see this as an
    // ordinary application close, although close() was never called.
    c = Connection();
    const auto info = io.run([&]() -> awaitable<std::optional<CloseInfo>> {
        co_await s.closed();
        co_return s.close_info();
    }());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->cause, CloseCause::PeerApplication);
    EXPECT_EQ(info->code, 0u);
}

TEST_F(QuicStreamTest, AConnectionClosedBeforeItIsAcceptedIsStillHandedOut) {
    auto server = bind(server_config(creds));
    auto client = bind(std::nullopt);
    const auto info = io.run([&]() -> awaitable<std::optional<CloseInfo>> {
        auto c = co_await client.connect(server.local_address(), client_config());
        EXPECT_TRUE(c);
        if (!c) co_return std::nullopt;
        c->close(9, "gone already");
        // Leaves time for the close to arrive while the connection is still waiting to be
        // accepted.
        co_await sleep_for(std::chrono::milliseconds(200));
        auto s = co_await server.accept();
        EXPECT_TRUE(s);
        if (!s) co_return std::nullopt;
        co_await s->closed();
        co_return s->close_info();
    }());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->cause, CloseCause::PeerApplication);
    EXPECT_EQ(info->code, 9u);
    EXPECT_EQ(info->reason, "gone already");
}

TEST_F(QuicStreamTest, ClosingTwiceSendsTheFirstReasonOnly) {
    auto server = bind(server_config(creds));
    auto client = bind(std::nullopt);
    auto [c, s] = connect(server, client);
    c.close(1, "auth rejected");
    // The second call must change nothing, neither what the peer receives nor the cause recorded
    // on this side.
    c.close(2, "rate limited");
    const auto info = io.run([&]() -> awaitable<std::optional<CloseInfo>> {
        co_await s.closed();
        co_return s.close_info();
    }());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->code, 1u);
    EXPECT_EQ(info->reason, "auth rejected");
    const auto local = c.close_info();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->cause, CloseCause::LocalApplication);
}

TEST_F(QuicStreamTest, ClosingTheEndpointClosesItsConnectionsAndFreesThePort) {
    auto server = bind(server_config(creds));
    auto client = bind(std::nullopt);
    auto [c, s] = connect(server, client);
    // The system chose the port, so the address is noted before the close in order to bind it
    // again later.
    const auto port = server.local_address();
    server.close(5, "shutting down");
    // The port is tried again only after the endpoint reports itself idle. The server handle is
    // still in scope then, so it is the close, not the release of the handle, that must free the
    // port.
    io.run([&]() -> awaitable<void> { co_await server.wait_idle(); }());
    const auto info = io.run([&]() -> awaitable<std::optional<CloseInfo>> {
        co_await c.closed();
        co_return c.close_info();
    }());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->cause, CloseCause::PeerApplication);
    EXPECT_EQ(info->code, 5u);
    EXPECT_EQ(info->reason, "shutting down");
    EndpointConfig ec;
    ec.local = port;
    EXPECT_TRUE(Endpoint::bind(io.executor(), std::move(ec)));
}

TEST_F(QuicStreamTest, OperationsOnAClosedConnectionFailAtOnce) {
    auto server = bind(server_config(creds));
    auto client = bind(std::nullopt);
    auto [c, s] = connect(server, client);
    s.close(3, "bye");
    // The close has to be known on the client before the open is tried; otherwise open_uni could
    // still succeed.
    io.run([&]() -> awaitable<void> { co_await c.closed(); }());
    auto uni = io.run(c.open_uni());
    ASSERT_FALSE(uni);
    EXPECT_EQ(uni.error().kind(), QuorviError::Kind::QuicConnection);
    ASSERT_TRUE(uni.error().application_close());
    EXPECT_EQ(uni.error().application_close()->code, 3u);
}

TEST_F(QuicStreamTest, StatsReportLossOnlyWhenCounted) {
    auto server = bind(server_config(creds));
    auto client = bind(std::nullopt);
    auto counted = client_config();
    counted.transport.count_lost_packets = true;
    // Both connections use the same two endpoints and differ only in the client's setting. An
    // absent value means that losses are not counted, while zero means counted and none lost.
    auto [c1, s1] = connect(server, client, counted);
    auto [c2, s2] = connect(server, client);
    const auto a = c1.stats();
    const auto b = c2.stats();
    ASSERT_TRUE(a.packets_lost.has_value());
    EXPECT_EQ(*a.packets_lost, 0u);
    EXPECT_FALSE(b.packets_lost.has_value());
    EXPECT_GT(a.packets_sent, 0u);
    EXPECT_GT(a.packets_received, 0u);
    EXPECT_EQ(a.remote_address, server.local_address());
}

// Raw datagrams at the endpoint: version negotiation for an unknown version, a stateless reset
// for an unknown connection.
class RawSocket {
public:
    // Binds to loopback with port 0, so the system picks a free port. The two-second receive
    // time-out turns a missing reply into a failed check instead of a hang.
    RawSocket() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        timeval tv{2, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~RawSocket() { ::close(fd_); }
    void send(const std::vector<std::uint8_t>& data, const udp::endpoint& to) {
        ::sendto(fd_, data.data(), data.size(), 0, to.data(), static_cast<socklen_t>(to.size()));
    }
    // Blocks the test thread while the engine answers on the io thread. A time-out or an error
    // gives an empty vector; a datagram longer than 2048 bytes is cut off.
    std::vector<std::uint8_t> receive() {
        std::vector<std::uint8_t> buf(2048);
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buf;
    }

private:
    int fd_ = -1;
};

TEST_F(QuicStreamTest, UnknownVersionGetsVersionNegotiation) {
    auto server = bind(server_config(creds));
    RawSocket raw;
    // 1200 bytes is the smallest datagram QUIC allows for a client's first packet, and a server
    // may ignore a shorter one.
    std::vector<std::uint8_t> packet(1200, 0);
    // Sets the long-header bit 0x80 and the fixed bit 0x40.
    packet[0] = 0xc0;
    packet[1] = 0x1a;
    packet[2] = 0x2a;
    packet[3] = 0x3a;
    packet[4] = 0x4a;  // version 0x1a2a3a4a
    packet[5] = 8;     // DCID length
    for (int i = 0; i < 8; ++i) packet[6 + i] = static_cast<std::uint8_t>(i + 1);
    // The offset is 1 first byte + 4 version bytes + 1 length byte + 8 ID bytes = 14, so the
    // source ID fills bytes 15 to 22.
    packet[14] = 8;  // SCID length
    for (int i = 0; i < 8; ++i) packet[15 + i] = static_cast<std::uint8_t>(0x80 + i);
    raw.send(packet, server.local_address());
    const auto reply = raw.receive();
    // The first byte, four version bytes and two length bytes make 7, the two echoed IDs 16, and
    // at least one listed version 4: 27 bytes in all.
    ASSERT_GE(reply.size(), 7u + 16u + 4u);
    EXPECT_NE(reply[0] & 0x80, 0);
    // A version field of zero is what marks a Version Negotiation packet.
    EXPECT_EQ(std::vector<std::uint8_t>(reply.begin() + 1, reply.begin() + 5), std::vector<std::uint8_t>(4, 0));
    // The supported version list holds QUIC v1.
    bool v1 = false;
    // The list starts at byte 23 and is read in steps of four; the bound leaves out an incomplete
    // entry at the end.
    for (std::size_t i = 7 + 16; i + 4 <= reply.size(); i += 4) {
        v1 |= reply[i] == 0 && reply[i + 1] == 0 && reply[i + 2] == 0 && reply[i + 3] == 1;
    }
    EXPECT_TRUE(v1);
}

TEST_F(QuicStreamTest, UnknownConnectionGetsAShorterStatelessReset) {
    auto server = bind(server_config(creds));
    RawSocket raw;
    // The filler bytes stand where a connection ID would be, and the server has no connection to
    // match them.
    std::vector<std::uint8_t> packet(60, 0x55);
    packet[0] = 0x40;  // short header
    raw.send(packet, server.local_address());
    const auto reply = raw.receive();
    ASSERT_FALSE(reply.empty());
    // A reset must be smaller than the packet that caused it, so that two endpoints cannot keep
    // resetting each other for ever.
    EXPECT_LT(reply.size(), packet.size());
    // The top two bits must look like those of an ordinary short-header packet: long-header bit
    // clear, fixed bit set.
    EXPECT_EQ(reply[0] & 0xc0, 0x40);
}

}  // namespace
}  // namespace quorvi::quic::test
