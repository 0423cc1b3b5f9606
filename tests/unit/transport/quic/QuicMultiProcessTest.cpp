// The QUIC engine between two processes over loopback (IPv4 and IPv6): the peer process
// (tests/e2e/quic/QuicPeer.cpp) plays a scenario, this process is the client.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gnutls/crypto.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/unit/transport/quic/QuicStreamHelpers.hpp"
#include "tests/net/support/LineProcess.hpp"
#include "tests/unit/transport/quic/QuicTestSupport.hpp"

namespace quorvi::quic::test {
namespace {

using boost::asio::awaitable;
using boost::asio::ip::udp;

// A running peer process playing `scenario`.
class PeerProcess : public nettest::LineProcess {
public:
    // Both times are in milliseconds and travel as text on the command line, after the scenario
    // and the family. A test that changes the client's idle timeout or keep-alive passes the same
    // values here, so that both ends agree.
    PeerProcess(const std::string& scenario, const std::string& family, int idle_ms = 8000, int keep_alive_ms = 0)
        : nettest::LineProcess({QUORVI_QUIC_PEER, scenario, family, std::to_string(idle_ms), std::to_string(keep_alive_ms)}) {}
};

// The name goes to the peer process as its family argument; the address is what this process binds
// to and dials. The two must describe the same IP version, or the client would dial an address the
// peer is not on.
struct Family {
    std::string name;
    std::string address;
};

// What test listings show of a parameter (instead of its raw bytes).
void PrintTo(const Family& family, std::ostream* os) { *os << family.address; }

class QuicTwoProcessTest : public ::testing::TestWithParam<Family> {
protected:
    IoThread io;

    // Blocks until the peer has reported its port, so the tests call this before they dial. The
    // number follows the five characters of "PORT ", so "PORT 5000" gives 5000, joined to the
    // loopback address of the family under test.
    udp::endpoint peer_address(PeerProcess& peer) {
        const auto port_line = peer.expect("PORT ").value_or("");
        EXPECT_FALSE(port_line.empty()) << "peer did not report its port";
        const auto port = static_cast<std::uint16_t>(std::stoi(port_line.substr(5)));
        return {boost::asio::ip::make_address(GetParam().address), port};
    }

    // Binds to a free port in the peer's address family. No server configuration is set, since
    // these tests only dial out.
    Endpoint client_endpoint() {
        EndpointConfig ec;
        ec.local = {boost::asio::ip::make_address(GetParam().address), 0};
        auto ep = Endpoint::bind(io.executor(), std::move(ec));
        EXPECT_TRUE(ep.has_value()) << (ep ? "" : ep.error().to_string());
        return *ep;
    }
};

// The digest is 32 bytes long, the size that the slicing of the peer's reply below relies on.
std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> d(32);
    gnutls_hash_fast(GNUTLS_DIG_SHA256, data.data(), data.size(), d.data());
    return d;
}

// Deterministic, incompressible test data.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint64_t seed) {
    std::vector<std::uint8_t> out(size);
    // The generator is a xorshift, which never leaves an all-zero state. Adding 1 keeps seed 0,
    // used for the first stream, away from it: that seed starts from x = 1.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Only the low byte of each 64-bit state is kept.
        out[i] = static_cast<std::uint8_t>(x);
    }
    return out;
}

TEST_P(QuicTwoProcessTest, SixtyFourMebibytesOverTenUnidirectionalStreamsArriveIntact) {
    PeerProcess peer("sink", GetParam().name);
    const auto target = peer_address(peer);
    auto client = client_endpoint();
    constexpr std::size_t kStreams = 10;
    constexpr std::size_t kTotal = 64 * 1024 * 1024;

    std::vector<std::vector<std::uint8_t>> payloads;
    for (std::size_t i = 0; i < kStreams; ++i) {
        // The last stream takes the remainder: 67108864 bytes over 10 streams is 6710886 each with
        // 4 left over, so stream 9 carries 6710890.
        const std::size_t size = kTotal / kStreams + (i == kStreams - 1 ? kTotal % kStreams : 0);
        payloads.push_back(pattern(size, i));
    }

    const auto received = io.run([&]() -> awaitable<std::vector<std::uint8_t>> {
        auto conn = co_await client.connect(target, client_config());
        // EXPECT with an explicit co_return stands in for ASSERT throughout these coroutines,
        // because ASSERT macros expand to a plain return, which a coroutine may not contain.
        EXPECT_TRUE(conn.has_value()) << (conn ? "" : conn.error().to_string());
        if (!conn) co_return std::vector<std::uint8_t>{};
        auto control = co_await conn->open_bidi();
        // The stream count goes first, as four bytes with the most significant first.
        const std::uint8_t count[4] = {0, 0, 0, kStreams};
        EXPECT_TRUE((co_await control->send.write_all(count)).has_value());

        auto executor = co_await boost::asio::this_coro::executor;
        std::size_t done = 0;
        for (std::size_t i = 0; i < kStreams; ++i) {
            // Each stream gets its own coroutine so that all ten compete for the connection at
            // once. The index is captured by value because the loop moves on while they run; the
            // rest is shared by reference with the enclosing coroutine.
            boost::asio::co_spawn(
                executor,
                [&, i]() -> awaitable<void> {
                    auto s = co_await conn->open_uni();
                    EXPECT_TRUE(s.has_value());
                    // Streams may reach the peer in any order, so each one starts with its index.
                    // The peer's digests are then compared by that index, and these four bytes are
                    // not part of the hashed payload.
                    const std::uint8_t head[4] = {0, 0, 0, static_cast<std::uint8_t>(i)};
                    EXPECT_TRUE((co_await s->write_all(head)).has_value());
                    const auto& data = payloads[i];
                    // Pieces of varying size, as an application would write them.
                    std::size_t off = 0, piece = 1000;
                    while (off < data.size()) {
                        const std::size_t n = std::min(piece, data.size() - off);
                        auto w = co_await s->write_all(std::span(data).subspan(off, n));
                        EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().to_string());
                        if (!w) break;
                        off += n;
                        // The sizes run 1000, 4000, 13000, 40000, 121000, then 64000 as 363000
                        // wraps at 300000. The added 1000 keeps a piece from ever being empty,
                        // which would make the loop spin without progress.
                        piece = piece * 3 % 300'000 + 1000;
                    }
                    s->finish();
                    ++done;
                },
                boost::asio::detached);
        }
        std::vector<std::uint8_t> digests(32 * kStreams);
        // Waits for all 320 bytes, ten digests of 32, so the connection stays open until the peer
        // has answered for each stream.
        auto r = co_await control->recv.read_exact(digests);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
        EXPECT_EQ(done, kStreams);
        const auto stats = conn->stats();
        // A packet holds at most 1200 bytes, so the payload alone needs at least 67108864 / 1200 =
        // 55924 packets. Headers and acknowledgements only add to that.
        EXPECT_GE(stats.packets_sent, kTotal / 1200);
        EXPECT_GT(stats.smoothed_rtt.count(), 0);
        conn->close(0, "done");
        co_return digests;
    }());
    ASSERT_EQ(received.size(), 32 * kStreams);
    for (std::size_t i = 0; i < kStreams; ++i) {
        // Digests lie back to back in index order: stream 3 has bytes 96 to 127.
        const std::vector<std::uint8_t> got(received.begin() + 32 * i, received.begin() + 32 * (i + 1));
        EXPECT_EQ(got, sha256(payloads[i])) << "stream " << i;
    }
}

TEST_P(QuicTwoProcessTest, BidirectionalEchoReturnsEveryByte) {
    PeerProcess peer("echo", GetParam().name);
    const auto target = peer_address(peer);
    auto client = client_endpoint();
    // The odd 17 bytes keep the length from being a multiple of the read buffer or of a round
    // block size, so a lost tail would show.
    const auto data = pattern(3 * 1024 * 1024 + 17, 99);
    const auto back = io.run([&]() -> awaitable<std::vector<std::uint8_t>> {
        auto conn = co_await client.connect(target, client_config());
        EXPECT_TRUE(conn.has_value());
        if (!conn) co_return std::vector<std::uint8_t>{};
        auto s = co_await conn->open_bidi();
        auto executor = co_await boost::asio::this_coro::executor;
        // Writing runs beside the reading loop. If all the data were written before the first
        // read, the echo could fill the receive window, the peer would stop reading, and both
        // sides would wait on each other.
        boost::asio::co_spawn(
            executor,
            [&]() -> awaitable<void> {
                EXPECT_TRUE((co_await s->send.write_all(data)).has_value());
                s->send.finish();
            },
            boost::asio::detached);
        std::vector<std::uint8_t> out;
        std::vector<std::uint8_t> buf(70'000);
        for (;;) {
            auto n = co_await s->recv.read_chunk(buf);
            EXPECT_TRUE(n.has_value());
            // An empty value marks the end of the stream, which comes once the peer has finished
            // its side.
            if (!n || !*n) break;
            out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(**n));
        }
        conn->close(0, "");
        co_return out;
    }());
    EXPECT_EQ(back, data);
}

TEST_P(QuicTwoProcessTest, ResetAndStopSendingReachThePeerWithTheirCodes) {
    PeerProcess peer("codes", GetParam().name);
    const auto target = peer_address(peer);
    auto client = client_endpoint();
    const auto report = io.run([&]() -> awaitable<std::string> {
        auto conn = co_await client.connect(target, client_config());
        EXPECT_TRUE(conn.has_value());
        if (!conn) co_return std::string();
        auto control = co_await conn->open_bidi();
        const std::uint8_t hello = 'h';
        // Opening a stream sends nothing in QUIC. The first byte is what makes it visible to the
        // peer, which later writes its report on it.
        EXPECT_TRUE((co_await control->send.write_all(std::span(&hello, 1))).has_value());

        // Our stream: the peer must have seen it before we reset it, or it never learns of it.
        auto uni = co_await conn->open_uni();
        const auto chunk = pattern(64 * 1024, 5);
        EXPECT_TRUE((co_await uni->write_all(chunk)).has_value());
        // The peer's stream: it writes until we stop it. Its arrival shows the peer has read
        // from ours (it opens its stream only after the reset), so read first, then reset.
        auto executor = co_await boost::asio::this_coro::executor;
        boost::asio::steady_timer timer(executor);
        // The pause gives the 64 KiB time to arrive: a reset lets data not yet delivered be
        // dropped, and the peer could then see the reset without having read anything.
        timer.expires_after(std::chrono::milliseconds(200));
        co_await timer.async_wait(boost::asio::use_awaitable);
        uni->reset(77);

        auto theirs = co_await conn->accept_uni();
        EXPECT_TRUE(theirs.has_value());
        std::vector<std::uint8_t> buf(1024);
        // Reading a full buffer first shows that the peer's stream carries data before it is told
        // to stop.
        EXPECT_TRUE((co_await theirs->read_exact(buf)).has_value());
        theirs->stop_sending(88);

        std::string text;
        std::vector<std::uint8_t> rbuf(256);
        // Collects the report until the peer ends the stream; it may arrive in several chunks.
        for (;;) {
            auto n = co_await control->recv.read_chunk(rbuf);
            if (!n || !*n) break;
            text.append(reinterpret_cast<const char*>(rbuf.data()), **n);
        }
        conn->close(0, "");
        co_return text;
    }());
    // The codes 77 and 88 given above must come back unchanged, each with the right event, and in
    // this order.
    EXPECT_EQ(report, "reset 77\nstopped 88\n");
}

TEST_P(QuicTwoProcessTest, CloseCodeAndReasonReachThePeer) {
    PeerProcess peer("wait", GetParam().name);
    const auto target = peer_address(peer);
    auto client = client_endpoint();
    io.run([&]() -> awaitable<void> {
        auto conn = co_await client.connect(target, client_config());
        EXPECT_TRUE(conn.has_value());
        if (!conn) co_return;
        auto s = co_await conn->open_bidi();
        const std::uint8_t b = 1;
        EXPECT_TRUE((co_await s->send.write_all(std::span(&b, 1))).has_value());
        conn->close(7, "client done");
        // Keeps the coroutine, and with it the connection handle, alive until the close has run
        // its course.
        co_await conn->closed();
    }());
    // The peer's line gives the cause as it sees it, then the code, then the reason, so one
    // comparison covers all three.
    EXPECT_EQ(peer.expect("closed"), "closed peer-application 7 client done");
}

TEST_P(QuicTwoProcessTest, PeersCloseCodeAndReasonArriveHere) {
    PeerProcess peer("close", GetParam().name);
    const auto target = peer_address(peer);
    auto client = client_endpoint();
    // The read error is handed out of the coroutine so that it can be checked with ASSERT below.
    // The close is thus verified twice: through the connection's own record and through the failed
    // read.
    const auto err = io.run([&]() -> awaitable<std::optional<QuorviError>> {
        auto conn = co_await client.connect(target, client_config());
        EXPECT_TRUE(conn.has_value());
        if (!conn) co_return std::nullopt;
        auto s = co_await conn->open_bidi();
        const std::uint8_t b = 1;
        EXPECT_TRUE((co_await s->send.write_all(std::span(&b, 1))).has_value());
        // A pending read fails with the close, carrying its code and reason.
        std::uint8_t x;
        auto r = co_await s->recv.read_exact(std::span(&x, 1));
        EXPECT_FALSE(r.has_value());
        const auto info = conn->close_info();
        EXPECT_TRUE(info.has_value());
        if (info) {
            EXPECT_EQ(info->cause, CloseCause::PeerApplication);
            EXPECT_EQ(info->code, 42u);
            EXPECT_EQ(info->reason, "bye now");
        }
        // If the read succeeds there is no error to return, and the empty optional fails the first
        // assertion outside.
        if (!r) co_return r.error();
        co_return std::nullopt;
    }());
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->kind(), QuorviError::Kind::QuicRead);
    ASSERT_TRUE(err->application_close().has_value());
    EXPECT_EQ(err->application_close()->code, 42u);
    EXPECT_EQ(err->application_close()->reason, "bye now");
}

TEST_P(QuicTwoProcessTest, APeerThatStopsAnsweringEndsTheConnectionAfterTheIdleTimeout) {
    PeerProcess peer("wait", GetParam().name, 3000);
    const auto target = peer_address(peer);
    auto client = client_endpoint();
    auto config = client_config();
    // The same 3000 ms as the peer was started with, so the wait is not governed by a different
    // value on one side.
    config.transport.idle_timeout = std::chrono::milliseconds(3000);
    const auto elapsed = io.run([&]() -> awaitable<std::chrono::milliseconds> {
        auto conn = co_await client.connect(target, config);
        EXPECT_TRUE(conn.has_value());
        if (!conn) co_return std::chrono::milliseconds(0);
        auto s = co_await conn->open_bidi();
        const std::uint8_t b = 1;
        EXPECT_TRUE((co_await s->send.write_all(std::span(&b, 1))).has_value());
        // Waiting for this line makes sure the peer has the connection before it is frozen;
        // stopped earlier, it could leave the handshake unfinished.
        EXPECT_EQ(peer.expect("CONNECTED"), "CONNECTED");
        // A stopped process keeps its socket open but neither answers nor closes, so the client
        // sees pure silence. Killing it would release the port and could bring back an ICMP error
        // instead.
        kill(peer.pid(), SIGSTOP);
        const auto start = std::chrono::steady_clock::now();
        const auto err = co_await conn->closed();
        const auto info = conn->close_info();
        EXPECT_TRUE(info.has_value());
        if (info) {
            EXPECT_EQ(info->cause, CloseCause::IdleTimeout) << err.to_string();
        }
        co_return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }());
    // The idle period counts from the last activity, which can lie before the clock was started,
    // so the lower bound sits below 3000 ms. The upper bound leaves room for a slow machine.
    EXPECT_GE(elapsed.count(), 2500);
    EXPECT_LT(elapsed.count(), 10000);
}

TEST_P(QuicTwoProcessTest, AQuietLiveConnectionOutlivesManyIdlePeriodsThroughKeepAlive) {
    PeerProcess peer("echo", GetParam().name, 3000, 1000);
    const auto target = peer_address(peer);
    auto client = client_endpoint();
    auto config = client_config();
    config.transport.idle_timeout = std::chrono::milliseconds(3000);
    // A third of the idle timeout, so that several keep-alives fall within each idle period.
    config.transport.keep_alive_interval = std::chrono::milliseconds(1000);
    const bool alive = io.run(
        [&]() -> awaitable<bool> {
            auto conn = co_await client.connect(target, config);
            EXPECT_TRUE(conn.has_value());
            if (!conn) co_return false;
            // One full round trip on a new stream. The result buffer starts at 0, so a 9 in it can
            // only have come from the peer.
            auto echo_once = [&]() -> awaitable<bool> {
                auto s = co_await conn->open_bidi();
                if (!s) co_return false;
                const std::uint8_t b = 9;
                if (!co_await s->send.write_all(std::span(&b, 1))) co_return false;
                s->send.finish();
                std::uint8_t x = 0;
                auto r = co_await s->recv.read_exact(std::span(&x, 1));
                co_return r.has_value() && x == 9;
            };
            EXPECT_TRUE(co_await echo_once());
            // Fifteen seconds of silence from the application: five idle periods.
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
            timer.expires_after(std::chrono::seconds(15));
            co_await timer.async_wait(boost::asio::use_awaitable);
            EXPECT_FALSE(conn->close_info().has_value());
            // An open state alone would not prove that the peer still answers, so a second echo
            // has to go through after the silence.
            const bool ok = co_await echo_once();
            conn->close(0, "");
            co_return ok;
        }(),
        std::chrono::seconds(120));
    EXPECT_TRUE(alive);
}

// Resident memory of a process, in bytes.
std::int64_t resident_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    // Reads the first word of each line and drops the rest until "VmRSS:" turns up. The kernel
    // gives the figure in kB, so a line with 1234 yields 1234 * 1024 = 1263616 bytes.
    while (status >> key) {
        if (key == "VmRSS:") {
            std::int64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(1 << 20, '\n');
    }
    ADD_FAILURE() << "no VmRSS for process " << pid;
    return 0;
}

// The peer's application accepts connections but never a stream. Idle connections cost it a
// bounded amount each; a connection that opens stream after stream, finishing each at once,
// gets no more than the stream limit (100 of each kind) and the memory those hold.
TEST_P(QuicTwoProcessTest, IdleConnectionsAndUnacceptedStreamsHoldBoundedMemory) {
    constexpr int kIdle = 40;
    constexpr int kLimit = 100;  // the peer's default
    constexpr int kAttempts = 2000;
    PeerProcess peer("hoard", GetParam().name);
    const auto target = peer_address(peer);
    auto client = client_endpoint();
    std::vector<Connection> conns;
    // Dials one connection and waits until the peer reports it, so a memory reading taken
    // afterwards includes that connection. The handle is stored to keep it open.
    auto connect = [&] {
        auto c = io.run(client.connect(target, client_config()));
        EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().to_string());
        EXPECT_EQ(peer.expect("CONNECTED"), "CONNECTED");
        if (c) conns.push_back(*c);
    };
    // The first connection comes before the baseline, so the peer's one-time setup costs are not
    // charged to the idle ones. It is also the connection that opens the streams later.
    connect();
    const auto before_idle = resident_bytes(peer.pid());
    for (int i = 0; i < kIdle; ++i) connect();
    ASSERT_EQ(conns.size(), static_cast<std::size_t>(kIdle + 1));
    // Averaged over the 40 connections added since the baseline, without the first.
    const auto per_connection = (resident_bytes(peer.pid()) - before_idle) / kIdle;

    // A fresh baseline separates the cost of the streams from that of the idle connections.
    const auto before_streams = resident_bytes(peer.pid());
    const auto [uni, bidi] = io.run([&]() -> awaitable<std::pair<int, int>> {
        // The flag selects bidirectional streams and the 1 is the payload in bytes. The 2000
        // attempts lie far above the limit of 100, so the count shows where the peer's limit
        // stopped the client.
        co_return std::pair{co_await open_until_refused(conns.front(), false, 1, kAttempts),
                            co_await open_until_refused(conns.front(), true, 1, kAttempts)};
    }());
    EXPECT_EQ(uni, kLimit);
    EXPECT_EQ(bidi, kLimit);
    const auto streams_growth = resident_bytes(peer.pid()) - before_streams;
    // The lower bound of 1 avoids a division by zero when no stream could be opened.
    const auto per_stream = streams_growth / std::max(1, uni + bidi);

    RecordProperty("peer_bytes_per_idle_connection", std::to_string(per_connection));
    RecordProperty("peer_bytes_per_waiting_stream", std::to_string(per_stream));
    std::printf("peer memory: %lld bytes per idle connection, %lld bytes per waiting one-byte stream\n",
                static_cast<long long>(per_connection), static_cast<long long>(per_stream));
    EXPECT_LT(per_connection, 512 * 1024);
    // Room for 200 streams of 16 KiB each, 3276800 bytes in total.
    EXPECT_LT(streams_growth, 2 * kLimit * 16 * 1024);
    // Closing waits until after the last reading, so the peer still holds everything while it is
    // measured.
    for (auto& c : conns) c.close(0, "");
}

// The short family name selects the test suffix, as addresses hold characters a test name may not.
INSTANTIATE_TEST_SUITE_P(Loopback, QuicTwoProcessTest,
                         ::testing::Values(Family{"v4", "127.0.0.1"}, Family{"v6", "::1"}),
                         [](const auto& info) { return info.param.name == "v4" ? "IPv4" : "IPv6"; });

}  // namespace
}  // namespace quorvi::quic::test
