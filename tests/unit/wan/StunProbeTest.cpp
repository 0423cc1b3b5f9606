// The STUN NAT probe where it never reaches a server: no server configured, no socket at all.
// (Probes against real servers run in network namespaces: tests/net/wan.)

#include "core/wan/StunMessage.hpp"
#include "core/wan/StunProbe.hpp"
#include "tests/support/CancellableCallers.hpp"
#include "tests/support/WaitDeadline.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

namespace quorvi::wan {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

StunProbeOutcome run_probe(asio::io_context& io, std::uint16_t port) {
    auto result = asio::co_spawn(io, probe_stun_nat_mapping(port), asio::use_future);
    testsupport::run_io_within(io, "the STUN probe");
    return result.get();
}

TEST(StunProbeTest, NoServerGivesUdpBlockedWithTheBoundPort) {
    setenv("QUORVI_STUN_SERVERS", "", 1);
    asio::io_context io;
    const auto outcome = run_probe(io, 0);
    EXPECT_EQ(nat_label(outcome), "udp_blocked");
    EXPECT_NE(outcome.bound_v4_port, 0);
}

TEST(StunProbeTest, NoSocketGivesUnknown) {
    setenv("QUORVI_STUN_SERVERS", "", 1);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A child whose descriptor table is full: the runtime's own descriptors exist already,
        // as in a running process, but no socket can be opened.
        asio::io_context io;
        asio::steady_timer runtime_ready(io);
        const rlimit limit{64, 64};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
        while (dup(STDERR_FILENO) >= 0) {
        }
        const auto outcome = run_probe(io, 0);
        _exit(outcome == StunProbeOutcome{} && nat_label(outcome) == "unknown" ? 0 : 1);
    }
    const int status = testsupport::wait_child_within(pid, "the probing child to end");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A STUN server on loopback that answers every Binding Request with `mapped`.
asio::awaitable<void> answer_requests(udp::socket& socket, udp::endpoint mapped) {
    std::array<std::uint8_t, 512> buffer{};
    for (;;) {
        udp::endpoint from;
        const auto size = co_await socket.async_receive_from(asio::buffer(buffer), from, asio::use_awaitable);
        const auto id = parse_stun_binding_request(std::span(buffer).first(size));
        if (!id) continue;
        const auto response = build_stun_binding_response(*id, mapped);
        co_await socket.async_send_to(asio::buffer(response), from, asio::use_awaitable);
    }
}

// Cancellable callers (their waits register in a cancellation slot) on a multi-threaded pool
// without a strand, each going on to a timer after every probe: each probe hears both servers
// and finds the same mapping, and each caller's slot stays intact. (An answer and the listening
// deadline raced on the caller's executor let the race register in the caller's slot after it
// had ended, over whatever the caller waited for next; the sanitizer builds report it.)
TEST(StunProbeTest, ProbesAwaitedOnAPoolWithoutAStrand) {
    constexpr int kCallers = 8;
    constexpr int kProbesEach = 100;
    const udp::endpoint mapped(asio::ip::make_address("100.64.0.7"), 40000);
    asio::io_context servers_io;
    udp::socket first(servers_io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    udp::socket second(servers_io, udp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
    asio::co_spawn(servers_io, answer_requests(first, mapped), asio::detached);
    asio::co_spawn(servers_io, answer_requests(second, mapped), asio::detached);
    std::thread servers([&servers_io] { servers_io.run(); });
    const auto list = fmt::format("127.0.0.1:{},127.0.0.2:{}", first.local_endpoint().port(), second.local_endpoint().port());
    setenv("QUORVI_STUN_SERVERS", list.c_str(), 1);

    const auto probe = [&mapped]() -> asio::awaitable<bool> {
        const auto outcome = co_await probe_stun_nat_mapping(0);
        co_return outcome.external_addrs == std::vector<udp::endpoint>{mapped} && !outcome.symmetric_nat;
    };
    EXPECT_EQ(testsupport::count_true_calls_on_a_pool(kCallers, kProbesEach, probe, "a caller to finish its probes"),
              kCallers * kProbesEach);
    setenv("QUORVI_STUN_SERVERS", "", 1);
    servers_io.stop();
    servers.join();
}

}  // namespace
}  // namespace quorvi::wan
