// The STUN NAT probe where it never reaches a server: no server configured, no socket at all.
// (Probes against real servers run in network namespaces: tests/net/wan.)

#include "core/wan/StunProbe.hpp"
#include "tests/support/WaitDeadline.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

namespace quorvi::wan {
namespace {

namespace asio = boost::asio;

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

}  // namespace
}  // namespace quorvi::wan
