// The attempt stage of a server endpoint: a client's first Initial waits for the application's
// decision before any connection state exists; accepting runs the handshake, refusing fails the
// client's dial at once; undecided attempts are dropped; a permit pool caps what the
// application takes on.

#include <atomic>
#include <chrono>
#include <future>
#include <source_location>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "core/transport/quic/PermitPool.hpp"
#include "tests/unit/transport/quic/QuicTestSupport.hpp"

namespace quorvi::quic::test {
namespace {

using boost::asio::awaitable;
using boost::asio::ip::udp;
using Clock = std::chrono::steady_clock;

// CONNECTION_REFUSED as the client reports it.
constexpr std::string_view kRefused = "transport error 0x2";

class QuicAttemptTest : public ::testing::Test {
protected:
    IoThread io;
    std::shared_ptr<const TlsCredentials> creds = make_credentials("server-device");

    Endpoint serve(AttemptLimits limits = {}) {
        auto config = server_config(creds);
        config.attempts = limits;
        return bind_endpoint(io, std::move(config));
    }

    // Dials `target` from `client` in the background.
    std::future<Result<Connection>> dial(Endpoint& client, udp::endpoint target) {
        auto config = client_config();
        config.transport.handshake_timeout = std::chrono::seconds(20);
        return boost::asio::co_spawn(io.executor(), client.connect(target, std::move(config)),
                                     boost::asio::use_future);
    }

    Result<Connection> outcome(std::future<Result<Connection>>& dialled,
                               std::source_location where = std::source_location::current()) {
        return testsupport::get_within(dialled, "the dial to end", std::chrono::seconds(30), where);
    }

    // The next attempt from `client`. A refused client may still send its Initial again (it
    // was on its way, or crossed the refusal): such strays are refused again.
    Result<Attempt> attempt_from(Endpoint& server, const Endpoint& client) {
        for (;;) {
            auto attempt = io.run(server.accept_attempt());
            if (!attempt || attempt->remote_address() == client.local_address()) return attempt;
            attempt->refuse();
        }
    }

    void sleep(std::chrono::milliseconds d) {
        io.run([d]() -> awaitable<void> {
            boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
            co_await t.async_wait(boost::asio::use_awaitable);
        }());
    }
};

TEST_F(QuicAttemptTest, AcceptingRunsTheHandshakeOnlyOnceDecided) {
    auto server = serve();
    auto client = bind_endpoint(io, std::nullopt);
    auto dialled = dial(client, server.local_address());

    auto attempt = io.run(server.accept_attempt());
    ASSERT_TRUE(attempt) << attempt.error().to_string();
    EXPECT_EQ(attempt->remote_address(), client.local_address());
    EXPECT_EQ(server.connection_count(), 0u) << "no connection state before the decision";

    auto accepted = io.run(attempt->accept());
    ASSERT_TRUE(accepted) << accepted.error().to_string();
    EXPECT_TRUE(accepted->is_server());
    auto conn = outcome(dialled);
    ASSERT_TRUE(conn) << conn.error().to_string();
    EXPECT_EQ(conn->remote_address(), server.local_address());
    EXPECT_EQ(server.connection_count(), 1u);

    // Data flows over the accepted connection.
    auto received = io.run([&]() -> awaitable<std::string> {
        auto out = co_await conn->open_uni();
        EXPECT_TRUE(out);
        const std::string text = "hello";
        auto w = co_await out->write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        EXPECT_TRUE(w);
        out->finish();
        auto in = co_await accepted->accept_uni();
        EXPECT_TRUE(in);
        std::array<std::uint8_t, 16> buf{};
        auto n = co_await in->read_chunk(buf);
        co_return n && *n ? std::string(buf.begin(), buf.begin() + static_cast<long>(**n)) : std::string();
    }());
    EXPECT_EQ(received, "hello");

    // One decision per attempt.
    auto again = io.run(attempt->accept());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().detail(), "attempt already decided");
}

TEST_F(QuicAttemptTest, ARefusalFailsTheDialAtOnceWithConnectionRefused) {
    struct Case {
        const char* name;
        bool drop;  // let go of the attempt undecided instead of calling refuse
    };
    auto server = serve();
    for (const auto& c : {Case{"refuse", false}, Case{"last handle dropped", true}}) {
        SCOPED_TRACE(c.name);
        auto client = bind_endpoint(io, std::nullopt);
        const auto start = Clock::now();
        auto dialled = dial(client, server.local_address());
        {
            auto attempt = attempt_from(server, client);
            ASSERT_TRUE(attempt) << attempt.error().to_string();
            if (!c.drop) attempt->refuse();
        }
        auto conn = outcome(dialled);
        ASSERT_FALSE(conn);
        EXPECT_NE(conn.error().detail().find(kRefused), std::string::npos) << conn.error().to_string();
        // Well inside the client's idle timeout (8 s): a refusal, not a time-out.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(server.connection_count(), 0u);
    }
}

TEST_F(QuicAttemptTest, AnUndecidedAttemptIsDroppedAndTheClientsNextInitialComesAgain) {
    AttemptLimits limits;
    limits.decide_within = std::chrono::milliseconds(200);
    auto server = serve(limits);
    auto client = bind_endpoint(io, std::nullopt);
    auto dialled = dial(client, server.local_address());

    auto first = io.run(server.accept_attempt());
    ASSERT_TRUE(first);
    sleep(std::chrono::milliseconds(400));
    auto late = io.run(first->accept());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().detail(), "attempt expired");

    // Dropped, not refused: the client is still dialling, and its Initial, sent again, is a
    // new attempt. (On a loaded machine the test itself may stall past the short deadline
    // before deciding: that attempt expires too, and the client's next Initial comes again.)
    bool accepted = false;
    for (int tries = 0; tries < 3 && !accepted; ++tries) {
        auto next = io.run(server.accept_attempt());
        ASSERT_TRUE(next) << next.error().to_string();
        EXPECT_EQ(next->remote_address(), client.local_address());
        EXPECT_FALSE(*next == *first);
        auto decided = io.run(next->accept());
        if (!decided) {
            EXPECT_EQ(decided.error().detail(), "attempt expired");
        }
        accepted = static_cast<bool>(decided);
    }
    ASSERT_TRUE(accepted) << "three of the client's Initials expired before they were decided";
    auto conn = outcome(dialled);
    EXPECT_TRUE(conn) << conn.error().to_string();
}

TEST_F(QuicAttemptTest, ClosingTheEndpointRefusesAttemptsAndEndsTheirAcceptors) {
    auto server = serve();
    auto client = bind_endpoint(io, std::nullopt);
    auto dialled = dial(client, server.local_address());
    auto attempt = io.run(server.accept_attempt());
    ASSERT_TRUE(attempt);

    server.close(0, "host stopped");
    auto conn = outcome(dialled);
    ASSERT_FALSE(conn);
    EXPECT_NE(conn.error().detail().find(kRefused), std::string::npos) << conn.error().to_string();
    auto late = io.run(attempt->accept());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().detail(), "endpoint closed");
    auto next = io.run(server.accept_attempt());
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().detail(), "endpoint closed");

    // An endpoint without attempts says so.
    auto plain = bind_endpoint(io, server_config(creds));
    auto none = io.run(plain.accept_attempt());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().detail(), "endpoint does not yield attempts");
}

TEST_F(QuicAttemptTest, PlainAcceptStillServesAnAttemptEndpoint) {
    auto server = serve();
    std::vector<Endpoint> clients{bind_endpoint(io, std::nullopt), bind_endpoint(io, std::nullopt)};
    std::vector<std::future<Result<Connection>>> dials;
    for (auto& c : clients) dials.push_back(dial(c, server.local_address()));
    for (std::size_t i = 0; i < clients.size(); ++i) {
        auto accepted = io.run(server.accept());
        EXPECT_TRUE(accepted) << accepted.error().to_string();
    }
    for (auto& d : dials) EXPECT_TRUE(outcome(d));
}

// The host's pattern: 32 permits; an attempt without a free permit is refused at once; a permit
// given back (the connection attached or failed) admits the next client.
TEST_F(QuicAttemptTest, ThirtyTwoPermitsHeldTheThirtyThirdIsRefusedAndAFreedPermitAdmitsTheNext) {
    constexpr std::size_t kPermits = 32;
    auto server = serve();
    auto pool = PermitPool::create(kPermits);
    struct Held {
        Endpoint client;
        Connection conn;
        Permit permit;
    };
    std::vector<Held> held;

    // One dial through the pool: the connection and its permit, or the dial's failure.
    auto admit = [&]() -> Result<Connection> {
        auto client = bind_endpoint(io, std::nullopt);
        auto dialled = dial(client, server.local_address());
        auto attempt = attempt_from(server, client);
        if (!attempt) return fail(attempt.error());
        auto permit = pool->try_acquire();
        if (!permit) {
            attempt->refuse();
            return outcome(dialled);
        }
        auto accepted = io.run(attempt->accept());
        EXPECT_TRUE(accepted) << accepted.error().to_string();
        auto conn = outcome(dialled);
        if (conn && accepted) held.push_back(Held{client, *accepted, std::move(*permit)});
        return conn;
    };

    for (std::size_t i = 0; i < kPermits; ++i) ASSERT_TRUE(admit()) << "client " << i;
    EXPECT_EQ(pool->available(), 0u);
    auto refused = admit();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().detail().find(kRefused), std::string::npos) << refused.error().to_string();

    held.back().conn.close(0, "done");
    held.pop_back();
    EXPECT_EQ(pool->available(), 1u);
    EXPECT_TRUE(admit());
    EXPECT_EQ(pool->available(), 0u);
}

TEST(PermitPoolTest, NeverGrantsMoreThanItsPermitsAcrossThreads) {
    auto pool = PermitPool::create(3);
    std::atomic<int> holding{0};
    std::atomic<int> most{0};
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                auto permit = pool->try_acquire();
                if (!permit) continue;
                ++granted;
                const int now = ++holding;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                --holding;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(most.load(), 3);
    EXPECT_GT(granted.load(), 0);
    EXPECT_EQ(pool->available(), 3u);
}

TEST(PermitPoolTest, APermitIsGivenBackExactlyOnce) {
    auto pool = PermitPool::create(1);
    auto first = pool->try_acquire();
    ASSERT_TRUE(first);
    EXPECT_FALSE(pool->try_acquire());
    Permit moved = std::move(*first);
    first.reset();  // the moved-from permit gives nothing back
    EXPECT_EQ(pool->available(), 0u);
    moved.release();
    moved.release();
    EXPECT_EQ(pool->available(), 1u);
    auto again = pool->try_acquire();
    ASSERT_TRUE(again);
    *again = Permit();  // assigning over a held permit gives it back
    EXPECT_EQ(pool->available(), 1u);
}

}  // namespace
}  // namespace quorvi::quic::test
