// Stream credit of the QUIC engine: a peer's streams count against the limit we advertise until
// the application has accepted them and is done with them, in one process over loopback.

#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "tests/support/ParamName.hpp"
#include "tests/unit/transport/quic/QuicStreamHelpers.hpp"
#include "tests/unit/transport/quic/QuicTestSupport.hpp"

namespace quorvi::quic::test {
namespace {

using boost::asio::awaitable;

// Reads a peer's stream to its end; the byte count, or nothing on failure.
awaitable<std::optional<std::size_t>> read_to_end(RecvStream& in) {
    std::array<std::uint8_t, 256> buf{};
    std::size_t total = 0;
    for (;;) {
        auto n = co_await in.read_chunk(buf);
        if (!n) co_return std::nullopt;
        if (!*n) co_return total;
        total += **n;
    }
}

// Accepts the peer's next stream of the kind and gives its receive half (and its send half).
struct Accepted {
    std::optional<RecvStream> recv;
    std::optional<SendStream> send;
};
awaitable<Accepted> accept_one(Connection& s, bool bidi) {
    Accepted a;
    if (bidi) {
        auto in = co_await s.accept_bidi();
        if (!in) co_return a;
        a.recv = std::move(in->recv);
        a.send = std::move(in->send);
    } else {
        auto in = co_await s.accept_uni();
        if (!in) co_return a;
        a.recv = std::move(*in);
    }
    co_return a;
}

class QuicStreamCreditTest : public ::testing::Test {
protected:
    IoThread io;
    std::shared_ptr<const TlsCredentials> creds = make_credentials("server-device");

    // A server whose peers may have `limit` streams of each kind, and a client connected to it:
    // [client side, server side].
    std::pair<Connection, Connection> connect(std::uint64_t limit) {
        auto sc = server_config(creds);
        sc.transport.max_concurrent_uni_streams = limit;
        sc.transport.max_concurrent_bidi_streams = limit;
        server_ = bind_endpoint(io, sc);
        client_ = bind_endpoint(io, std::nullopt);
        return connect_pair(io, server_, client_, client_config());
    }

private:
    Endpoint server_;
    Endpoint client_;
};

struct Flood {
    std::string name;
    bool bidi;
    std::size_t payload;  // bytes on each stream before its end
};

void PrintTo(const Flood& f, std::ostream* os) { *os << f.name; }

class StreamFloodTest : public QuicStreamCreditTest, public ::testing::WithParamInterface<Flood> {};

// A peer that finishes its streams at once, against an application that does not accept them:
// it gets no more streams than the limit, and the waiting streams are handed out intact later.
TEST_P(StreamFloodTest, APeerGetsNoMoreStreamsThanTheLimitWhileNoneIsAccepted) {
    constexpr std::uint64_t kLimit = 100;
    constexpr int kAttempts = 1000;
    const auto [bidi, payload] = std::pair{GetParam().bidi, GetParam().payload};
    auto [c, s] = connect(kLimit);
    io.run([&]() -> awaitable<void> {
        EXPECT_EQ(co_await open_until_refused(c, bidi, payload, kAttempts), static_cast<int>(kLimit));

        // The application catches up: every waiting stream is there with its data, and the
        // credit of the streams it read lets the peer open more.
        for (std::uint64_t i = 0; i < kLimit; ++i) {
            auto in = co_await accept_one(s, bidi);
            EXPECT_TRUE(in.recv);
            if (!in.recv) break;
            EXPECT_EQ(co_await read_to_end(*in.recv), std::optional<std::size_t>(payload)) << "stream " << i;
        }
        EXPECT_TRUE(co_await open_within(c, bidi, std::chrono::seconds(5)))
            << "no credit came back after the streams were read";
    }());
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamFloodTest,
                         ::testing::Values(Flood{"EmptyUni", false, 0}, Flood{"OneByteUni", false, 1},
                                           Flood{"EmptyBidi", true, 0}, Flood{"OneByteBidi", true, 1}),
                         quorvi::test::CaseName{});

// What the application does with a stream it accepted, and whether that gives the peer a new one.
struct Handling {
    std::string name;
    bool bidi;
    bool read_to_end;
    bool finish_send;  // bidirectional: the application ends its own side
    bool drop;
    bool credit;
};

void PrintTo(const Handling& h, std::ostream* os) { *os << h.name; }

class AcceptedStreamTest : public QuicStreamCreditTest, public ::testing::WithParamInterface<Handling> {};

TEST_P(AcceptedStreamTest, CreditReturnsOnceTheApplicationIsDoneWithTheStream) {
    constexpr std::uint64_t kLimit = 4;
    const auto& h = GetParam();
    auto [c, s] = connect(kLimit);
    const bool reopened = io.run([&]() -> awaitable<bool> {
        // The client keeps its streams: a bidirectional stream's sending side stays open on
        // the server until the server ends it.
        std::vector<Opened> sent;
        std::vector<Accepted> kept;
        for (std::uint64_t i = 0; i < kLimit; ++i) {
            auto o = co_await open_within(c, h.bidi, std::chrono::seconds(5));
            EXPECT_TRUE(o);
            if (!o) co_return false;
            co_await send_all(*o, 1);
            sent.push_back(std::move(*o));
            auto in = co_await accept_one(s, h.bidi);
            EXPECT_TRUE(in.recv);
            if (!in.recv) co_return false;
            if (h.read_to_end) {
                EXPECT_EQ(co_await read_to_end(*in.recv), std::optional<std::size_t>(1));
            }
            if (h.finish_send && in.send) in.send->finish();
            if (!h.drop) kept.push_back(std::move(in));
        }
        // Only the credit handed back can open one more.
        co_return (co_await open_within(c, h.bidi, h.credit ? std::chrono::seconds(5) : kRefusedAfter)).has_value();
    }());
    EXPECT_EQ(reopened, h.credit);
}

INSTANTIATE_TEST_SUITE_P(
    Handlings, AcceptedStreamTest,
    ::testing::Values(Handling{"UniKeptUnread", false, false, false, false, false},
                      Handling{"UniReadToEndAndKept", false, true, false, false, true},
                      Handling{"UniDroppedUnread", false, false, false, true, true},
                      Handling{"BidiReadToEndSendOpen", true, true, false, false, false},
                      Handling{"BidiReadToEndSendFinished", true, true, true, false, true},
                      Handling{"BidiDroppedUnread", true, false, false, true, true}),
    quorvi::test::CaseName{});

class SequentialStreamsTest : public QuicStreamCreditTest, public ::testing::WithParamInterface<bool> {};

// A well-behaved peer keeps opening streams for as long as the application takes them.
TEST_P(SequentialStreamsTest, AThousandStreamsPassALimitOfAHundred) {
    constexpr int kStreams = 1000;
    const bool bidi = GetParam();
    auto [c, s] = connect(100);
    const int received = io.run([&]() -> awaitable<int> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto count = std::make_shared<int>(0);
        boost::asio::co_spawn(
            executor,
            [s = s, bidi, count]() mutable -> awaitable<void> {
                for (int i = 0; i < kStreams; ++i) {
                    auto in = co_await accept_one(s, bidi);
                    if (!in.recv) co_return;
                    if (co_await read_to_end(*in.recv) == std::optional<std::size_t>(1)) ++*count;
                }
            },
            boost::asio::detached);
        for (int i = 0; i < kStreams; ++i) {
            auto o = co_await open_within(c, bidi, std::chrono::seconds(5));
            EXPECT_TRUE(o) << "stream " << i;
            if (!o) break;
            co_await send_and_drop(std::move(*o), 1);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (*count < kStreams && std::chrono::steady_clock::now() < end) {
            co_await pause_for(std::chrono::milliseconds(5));
        }
        co_return *count;
    }());
    EXPECT_EQ(received, kStreams);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SequentialStreamsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Bidi" : "Uni"; });

}  // namespace
}  // namespace quorvi::quic::test
