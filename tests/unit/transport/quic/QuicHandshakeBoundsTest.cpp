// A server endpoint under attack from a client that only sends Initials (the attacker program
// tests/fixtures/quic_initial_flood, which never answers): first packets of other QUIC versions,
// floods of Initials from one address and from many, handshakes left half-open. Over loopback,
// IPv4 and IPv6.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/net/support/LineProcess.hpp"
#include "tests/support/MemoryInUse.hpp"
#include "tests/unit/transport/quic/QuicTestSupport.hpp"

namespace quorvi::quic::test {
namespace {

using boost::asio::awaitable;
using boost::asio::ip::udp;
using Clock = std::chrono::steady_clock;

// The attacker's options, and: listen until the server has replied to every Initial sent (the
// bound only ends the wait when it never does).
std::vector<std::string> until_answered(std::vector<std::string> options) {
    options.insert(options.end(), {"--until-answered", "20000"});
    return options;
}

// The attacker program's tally of one run.
nlohmann::json attack(const std::string& address, std::uint16_t port, std::vector<std::string> options) {
    std::vector<std::string> args{QUORVI_QUIC_INITIAL_FLOOD, "--to", address, std::to_string(port)};
    args.insert(args.end(), options.begin(), options.end());
    nettest::LineProcess attacker(args);
    const auto line = attacker.read_line(std::chrono::seconds(60)).value_or("");
    EXPECT_EQ(attacker.wait_exit(), 0);
    auto tally = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(tally.is_discarded()) << "attacker printed: " << line;
    return tally;
}

class QuicHandshakeBoundsTest : public ::testing::TestWithParam<std::string> {
protected:
    IoThread io;
    std::shared_ptr<const TlsCredentials> creds = make_credentials("server-device");

    Endpoint serve(HandshakeLimits limits = {}, std::optional<AttemptLimits> attempts = std::nullopt) {
        EndpointConfig ec;
        ec.local = {boost::asio::ip::make_address(GetParam()), 0};
        ec.server = server_config(creds);
        ec.server->handshakes = limits;
        ec.server->attempts = attempts;
        auto ep = Endpoint::bind(io.executor(), std::move(ec));
        EXPECT_TRUE(ep.has_value()) << (ep ? "" : ep.error().to_string());
        return *ep;
    }

    // A genuine client's handshake with `server` (from a fresh endpoint); accepts on the server.
    Result<Connection> handshake(Endpoint& server, std::chrono::milliseconds* took = nullptr) {
        EndpointConfig ec;
        ec.local = {boost::asio::ip::make_address(GetParam()), 0};
        auto client = Endpoint::bind(io.executor(), std::move(ec));
        EXPECT_TRUE(client.has_value());
        auto config = client_config();
        config.transport.handshake_timeout = std::chrono::seconds(5);
        const auto start = Clock::now();
        auto conn = io.run([&]() -> awaitable<Result<Connection>> {
            co_return co_await client->connect(server.local_address(), std::move(config));
        }());
        if (took != nullptr) *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return conn;
    }

    std::size_t wait_for_connections(Endpoint& server, std::size_t at_most, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (server.connection_count() > at_most && Clock::now() < deadline) {
            io.run([]() -> awaitable<void> {
                boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(20));
                co_await t.async_wait(boost::asio::use_awaitable);
            }());
        }
        return server.connection_count();
    }
};

struct VersionCase {
    const char* name;
    std::vector<std::string> options;
    bool negotiates;  // a version negotiation packet comes back (else nothing at all, within the
                      // attacker's default listening time)
};

TEST_P(QuicHandshakeBoundsTest, OtherVersionsGetVersionNegotiationOrSilence) {
    auto server = serve();
    const std::uint16_t port = server.local_address().port();
    const std::vector<VersionCase> cases{
        {"draft-29", {"--version", "ff00001d"}, true},
        {"draft v2", {"--version", "709a50c4"}, true},
        {"unknown version", {"--version", "1a2a3a4a"}, true},
        {"draft-29 offering v1 after it", {"--version", "ff00001d", "--offer", "1"}, true},
        {"draft v2 offering v1 after it", {"--version", "709a50c4", "--offer", "1"}, true},
        {"draft-29 under 1200 bytes", {"--version", "ff00001d", "--length", "1199"}, false},
        {"unknown version under 1200 bytes", {"--version", "1a2a3a4a", "--length", "600"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tally = attack(GetParam(), port, c.negotiates ? until_answered(c.options) : c.options);
        EXPECT_EQ(tally["sent"], 1);
        EXPECT_EQ(tally["vn"], c.negotiates ? 1 : 0);
        if (c.negotiates) {
            EXPECT_EQ(tally["vn_versions"], nlohmann::json::array({1}));
        }
        EXPECT_EQ(tally["initial"], 0);
        EXPECT_EQ(tally["handshake"], 0);
        EXPECT_EQ(tally["retry"], 0);
        EXPECT_EQ(server.connection_count(), 0u);
    }
    // The server lived through all of it.
    auto conn = handshake(server);
    EXPECT_TRUE(conn) << conn.error().to_string();
}

TEST_P(QuicHandshakeBoundsTest, AboveTheThresholdClientsProveTheirAddressWithRetry) {
    HandshakeLimits limits;
    limits.validate_above = 0;
    auto server = serve(limits);
    // A client that never answers gets one Retry and costs no state.
    auto tally = attack(GetParam(), server.local_address().port(), until_answered({"--count", "20"}));
    EXPECT_EQ(tally["sent"], 20);
    EXPECT_EQ(tally["retry"], 20);
    EXPECT_EQ(tally["initial"], 0);
    EXPECT_EQ(tally["handshake"], 0);
    EXPECT_EQ(server.connection_count(), 0u);
    // The engine's own client follows the Retry.
    auto conn = handshake(server);
    ASSERT_TRUE(conn) << conn.error().to_string();
    EXPECT_EQ(server.connection_count(), 1u);
}

TEST_P(QuicHandshakeBoundsTest, AtTheCapAValidatedClientIsRefusedAtOnce) {
    HandshakeLimits limits;
    limits.validate_above = 4;
    limits.max_in_progress = 4;
    auto server = serve(limits);
    auto tally = attack(GetParam(), server.local_address().port(), until_answered({"--count", "4"}));
    EXPECT_EQ(tally["answered_with_state"], 4) << "a handshake for every Initial";
    EXPECT_EQ(tally["sources_with_state"], 1);
    ASSERT_EQ(server.connection_count(), 4u);
    std::chrono::milliseconds took{};
    auto conn = handshake(server, &took);
    ASSERT_FALSE(conn);
    EXPECT_NE(conn.error().detail().find("transport error 0x2"), std::string::npos) << conn.error().to_string();
    EXPECT_LT(took, std::chrono::seconds(5)) << "refused, not timed out";
    EXPECT_EQ(server.connection_count(), 4u);
}

TEST_P(QuicHandshakeBoundsTest, AForgedRetryTokenIsRefusedStatelessly) {
    // A token of the Retry kind that does not verify gets CONNECTION_CLOSE (INVALID_TOKEN) in an
    // Initial, and no state (HandshakeGateTest covers the kinds of tokens that do not verify).
    HandshakeLimits limits;
    limits.validate_above = 0;
    auto server = serve(limits);
    auto tally = attack(GetParam(), server.local_address().port(),
                        until_answered({"--count", "3", "--token", "b6"}));
    EXPECT_EQ(tally["retry"], 0);
    EXPECT_EQ(tally["initial"], 0);
    EXPECT_EQ(tally["close"], 3) << "one stateless close each";
    EXPECT_EQ(server.connection_count(), 0u);
}

TEST_P(QuicHandshakeBoundsTest, AHalfOpenHandshakeIsDroppedAfterTheLimit) {
    HandshakeLimits limits;
    limits.timeout = std::chrono::milliseconds(500);
    auto server = serve(limits);
    const auto start = Clock::now();
    auto tally = attack(GetParam(), server.local_address().port(), until_answered({"--count", "3"}));
    EXPECT_EQ(tally["answered_with_state"], 3) << "a handshake for every Initial";
    // Each handshake started is counted until it is dropped, and none is dropped before the limit
    // has passed since `start`: a count read before then shows all three (one read later, on a
    // slow machine, may rightly miss some).
    const auto in_progress = server.connection_count();
    if (Clock::now() - start < limits.timeout) {
        EXPECT_EQ(in_progress, 3u) << "every handshake started is counted until the limit";
    }
    EXPECT_EQ(wait_for_connections(server, 0, std::chrono::seconds(5)), 0u);
    EXPECT_GE(Clock::now() - start, limits.timeout) << "dropped at the limit, not before";
}

// 3,000 Initials per second for 10 s: over IPv4 from 512 loopback addresses (a spoofed-source
// flood), over IPv6 from the one address of the genuine client. The host's memory stays bounded
// and a genuine client completes its handshake throughout.
TEST_P(QuicHandshakeBoundsTest, FloodOfInitialsCostsBoundedMemory) {
    const bool spoofed = GetParam().find(':') == std::string::npos;
    auto server = serve();
    const HandshakeLimits limits;
    ASSERT_TRUE(handshake(server));
    const std::size_t baseline = quorvi::test::memory_in_use_bytes();

    std::vector<std::string> options{"--count", "30000", "--rate", "3000", "--listen-ms", "500"};
    if (spoofed) options.insert(options.end(), {"--sources", "512"});
    std::vector<std::string> args{QUORVI_QUIC_INITIAL_FLOOD, "--to", GetParam(),
                                  std::to_string(server.local_address().port())};
    args.insert(args.end(), options.begin(), options.end());
    nettest::LineProcess attacker(args);

    std::size_t peak = baseline;
    std::vector<long> times_ms;
    std::size_t failures = 0;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        std::chrono::milliseconds took{};
        auto conn = handshake(server, &took);
        if (conn) {
            times_ms.push_back(took.count());
        } else {
            ++failures;
            ADD_FAILURE() << "genuine handshake failed during the flood: " << conn.error().to_string();
        }
        peak = std::max(peak, quorvi::test::memory_in_use_bytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // paced probes, not an event wait
    }
    // The attacker reports once all its Initials are out: 10 s at full speed, several times that
    // on a machine busy with other tests (it sends from one thread, and the host answers each).
    const auto line = attacker.read_line(std::chrono::seconds(240)).value_or("");
    EXPECT_EQ(attacker.wait_exit(), 0);
    peak = std::max(peak, quorvi::test::memory_in_use_bytes());
    auto tally = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(tally.is_discarded()) << line;

    long worst = 0, sum = 0;
    for (auto t : times_ms) {
        worst = std::max(worst, t);
        sum += t;
    }
    std::printf("[flood %s] attacker: %s\n[flood %s] %zu genuine handshakes, mean %ld ms, worst %ld ms; "
                "memory +%.1f MiB over baseline\n",
                GetParam().c_str(), line.c_str(), GetParam().c_str(), times_ms.size(),
                times_ms.empty() ? 0 : sum / static_cast<long>(times_ms.size()), worst,
                static_cast<double>(peak - baseline) / (1024.0 * 1024.0));
    RecordProperty("worst_genuine_handshake_ms", std::to_string(worst));

    EXPECT_EQ(failures, 0u);
    EXPECT_GE(times_ms.size(), 5u);
    EXPECT_LT(peak - baseline, std::size_t{64} << 20) << "host memory bound: 64 MiB above baseline";
    EXPECT_GT(tally["sent"].get<long>(), 20000);
    EXPECT_GT(tally["retry"].get<long>(), tally["sent"].get<long>() / 2);
    if (spoofed) {
        // State only for the handshakes below the threshold, and for their successors each time
        // those were dropped (idle timeout); every other source got a Retry and nothing else.
        const auto idle = std::chrono::duration<double>(test_settings().idle_timeout).count();
        const auto waves = 1 + static_cast<std::size_t>(tally["seconds"].get<double>() / idle);
        EXPECT_LE(tally["sources_with_state"].get<std::size_t>(), waves * limits.validate_above);
    } else {
        EXPECT_LE(tally["sources_with_state"].get<std::size_t>(), 1u);
    }
}

// The same kind of flood (2 s at 3,000 Initials per second, from 512 addresses over IPv4) on an
// endpoint that yields attempts: first while the application decides none (a stalled accept
// loop), then while it refuses every one (a host at its limit). Neither creates connection
// state or grows memory, a refusal reaches a genuine client at once during the flood, and once
// the application accepts again a genuine client gets through.
TEST_P(QuicHandshakeBoundsTest, FloodOnAnAttemptEndpointCreatesNoConnectionState) {
    const bool spoofed = GetParam().find(':') == std::string::npos;
    AttemptLimits attempts;
    attempts.decide_within = std::chrono::milliseconds(300);
    auto server = serve({}, attempts);
    const std::size_t baseline = quorvi::test::memory_in_use_bytes();
    std::size_t peak = baseline;

    auto flood = [&] {
        std::vector<std::string> args{QUORVI_QUIC_INITIAL_FLOOD, "--to", GetParam(),
                                      std::to_string(server.local_address().port()), "--count", "6000", "--rate",
                                      "3000", "--listen-ms", "300"};
        if (spoofed) args.insert(args.end(), {"--sources", "512"});
        nettest::LineProcess attacker(args);
        std::size_t most_connections = 0;
        const auto end = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < end) {
            most_connections = std::max(most_connections, server.connection_count());
            peak = std::max(peak, quorvi::test::memory_in_use_bytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // sampling, not an event wait
        }
        const auto line = attacker.read_line(std::chrono::seconds(60)).value_or("");
        EXPECT_EQ(attacker.wait_exit(), 0);
        EXPECT_EQ(most_connections, 0u);
        auto tally = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(tally.is_discarded()) << line;
        std::printf("[attempt flood %s] %s\n", GetParam().c_str(), line.c_str());
        EXPECT_GT(tally["sent"].get<long>(), 4000);
        EXPECT_EQ(tally["sources_with_state"], 0);
        EXPECT_EQ(tally["handshake"], 0);
        return tally;
    };

    // Nobody decides: attempts wait and expire, nobody is refused, and beyond the handshake
    // threshold every client is asked to prove its address first. At most the threshold's count
    // of attempts wait at once, each until it expires, so however fast the attacker managed to
    // send, the Initials answered with no Retry fit in the waves of attempts its flood lasted.
    auto undecided = flood();
    EXPECT_EQ(undecided["close"], 0);
    const auto expiry = std::chrono::duration<double>(attempts.decide_within).count();
    const auto waves = 1 + static_cast<long>(std::ceil(undecided["seconds"].get<double>() / expiry));
    EXPECT_LE(undecided["sent"].get<long>() - undecided["retry"].get<long>(),
              waves * static_cast<long>(HandshakeLimits{}.validate_above));

    // Every attempt is refused. The refusing task keeps its stop signal alive: a failed assertion
    // below leaves this scope while the task still runs on the I/O thread.
    const auto stop = std::make_shared<boost::asio::cancellation_signal>();
    boost::asio::co_spawn(
        io.executor(),
        [server, stop]() mutable -> awaitable<void> {
            for (;;) {
                auto attempt = co_await server.accept_attempt();
                if (!attempt) co_return;
                attempt->refuse();
            }
        },
        boost::asio::bind_cancellation_slot(stop->slot(), boost::asio::detached));
    // Refusals come at once (each smaller than the Initial it answers), so handshakes in
    // progress stay below the threshold and hardly anyone is asked for a Retry.
    auto refused = flood();
    EXPECT_GT(refused["close"].get<long>(), refused["sent"].get<long>() / 2);
    std::chrono::milliseconds took{};
    auto conn = handshake(server, &took);
    ASSERT_FALSE(conn);
    EXPECT_NE(conn.error().detail().find("transport error 0x2"), std::string::npos) << conn.error().to_string();
    EXPECT_LT(took, std::chrono::seconds(5)) << "refused, not timed out";
    boost::asio::post(io.executor(), [stop] { stop->emit(boost::asio::cancellation_type::terminal); });

    // Accepting again.
    auto accepted = boost::asio::co_spawn(io.executor(), server.accept(), boost::asio::use_future);
    EXPECT_TRUE(handshake(server));
    ASSERT_EQ(accepted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(accepted.get());
    EXPECT_LT(peak - baseline, std::size_t{64} << 20) << "host memory bound: 64 MiB above baseline";
}

INSTANTIATE_TEST_SUITE_P(Loopback, QuicHandshakeBoundsTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return info.param == "::1" ? "IPv6" : "IPv4"; });

}  // namespace
}  // namespace quorvi::quic::test
