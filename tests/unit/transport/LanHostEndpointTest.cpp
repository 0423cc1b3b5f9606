/*
 * Tests binding the host's QUIC endpoint. An IPv4 wildcard address is served by one dual-stack
 * IPv6 socket; when IPv6 sockets cannot be created it falls back to IPv4 on the same port, but a
 * busy port is an error. A specific address is bound as given. Most tests go through bind_host,
 * which runs the bind as a runtime task; two call bind_host_endpoint directly, to control the
 * thread or the executor.
 */
#include "core/transport/LanHostEndpoint.hpp"

#include "tests/unit/transport/LanTestPeers.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>

namespace quorvi::transport {
namespace {

using namespace testing;

class LanHostEndpointTest : public ::testing::Test {
protected:
    nettest::TestRuntime rt;
    identity::DeviceIdentity host_identity = make_identity();
};

// A UDP port that is free for IPv4 and IPv6 right now.
std::uint16_t free_dual_stack_port() {
    asio::io_context io;
    udp::socket s(io, udp::v6());
    // Must be set before bind, so that the port is claimed for IPv4 as well. The socket closes on
    // return, which frees the port for the caller.
    s.set_option(asio::ip::v6_only(false));
    s.bind(udp::endpoint(asio::ip::address_v6::any(), 0));
    return s.local_endpoint().port();
}

TEST_F(LanHostEndpointTest, WildcardBindServesIpv4AndIpv6ClientsOnOnePort) {
    auto endpoint = bind_host(rt, host_identity, udp::endpoint(asio::ip::address_v4::any(), 0));
    ASSERT_TRUE(endpoint) << endpoint.error().to_string();
    const auto local = endpoint->local_address();
    EXPECT_TRUE(local.address().is_v6());
    EXPECT_TRUE(local.address().is_unspecified());

    auto v4 = dial(rt, udp::endpoint(asio::ip::make_address("127.0.0.1"), local.port()));
    ASSERT_TRUE(v4) << v4.error().to_string();
    auto v6 = dial(rt, udp::endpoint(asio::ip::make_address("::1"), local.port()));
    ASSERT_TRUE(v6) << v6.error().to_string();

    // Each dial has its own endpoint, on the family of its target.
    const auto v4_client = v4->take_connection();
    const auto v6_client = v6->take_connection();
    EXPECT_TRUE(v4_client->connection().local_address().address().is_v4());
    EXPECT_TRUE(v6_client->connection().local_address().address().is_v6());

    // The order in which the two connections are accepted is not fixed, so the addresses are
    // compared as a set.
    std::set<std::string> remotes;
    for (int i = 0; i < 2; ++i) {
        auto incoming = accept(rt, *endpoint);
        ASSERT_TRUE(incoming) << incoming.error().to_string();
        EXPECT_EQ(incoming->alpn(), "quorvi/1");
        remotes.insert(incoming->remote_address().address().to_string());
    }
    // A dual-stack socket reports an IPv4 peer in mapped form, hence ::ffff:127.0.0.1.
    EXPECT_EQ(remotes, (std::set<std::string>{"::ffff:127.0.0.1", "::1"}));
}

TEST_F(LanHostEndpointTest, BusyPortFailsWithAddressInUseAndDoesNotFallBack) {
    struct Holder {
        const char* what;
        udp::endpoint bound;
        bool v6_only;
    };
    // Held on IPv6 only, the port would still be free for an IPv4-only fallback: the error
    // shows that none was tried.
    const Holder holders[] = {
        {"IPv6-only holder", udp::endpoint(asio::ip::address_v6::any(), 0), true},
        {"IPv4 holder", udp::endpoint(asio::ip::address_v4::any(), 0), false},
    };
    for (const auto& h : holders) {
        asio::io_context io;
        udp::socket holder(io, h.bound.protocol());
        if (h.bound.address().is_v6()) holder.set_option(asio::ip::v6_only(h.v6_only));
        // holder stays open until the end of the round, so the port it gets here is busy during
        // the bind below.
        holder.bind(h.bound);
        const auto port = holder.local_endpoint().port();

        auto endpoint = bind_host(rt, host_identity, udp::endpoint(asio::ip::address_v4::any(), port));
        ASSERT_FALSE(endpoint) << h.what;
        EXPECT_EQ(endpoint.error().kind(), QuorviError::Kind::Io) << h.what;
        EXPECT_EQ(endpoint.error().error_code(), std::errc::address_in_use) << h.what;
    }
}

// Makes socket(AF_INET6, ...) fail with EAFNOSUPPORT on the calling thread only, as on a system
// without IPv6.
void refuse_ipv6_sockets_on_this_thread() {
    // Jump counts are the number of instructions to skip, so adding or removing one means
    // recounting. Architectures other than x86-64 are allowed at once, because the system call
    // number is only compared for that one. For socket the first argument decides: AF_INET6 falls
    // through to the EAFNOSUPPORT return, while AF_INET skips it and reaches the final allow.
    // Other system calls get there through the jump of 3.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
    // Without this an unprivileged process may not install a filter.
    ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    // With flags 0 the filter covers the calling thread and threads it later starts. It cannot be
    // removed, so call this on a thread that is about to end.
    ASSERT_EQ(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog), 0);
}

TEST_F(LanHostEndpointTest, WithoutIpv6TheWildcardBindFallsBackToIpv4OnTheSamePort) {
    const auto port = free_dual_stack_port();
    std::optional<Result<quic::Endpoint>> endpoint;
    std::thread([&] {
        refuse_ipv6_sockets_on_this_thread();
        // A failed ASSERT in the helper returns only from the helper, so the lambda has to check;
        // endpoint then stays empty and is caught after the join.
        if (::testing::Test::HasFatalFailure()) return;
        // Called directly because bind_host would open the socket as a runtime task, outside this
        // filtered thread.
        endpoint = bind_host_endpoint(rt.executor(), host_identity, udp::endpoint(asio::ip::address_v4::any(), port));
    }).join();
    ASSERT_TRUE(endpoint.has_value());
    ASSERT_TRUE(*endpoint) << endpoint->error().to_string();
    EXPECT_EQ((*endpoint)->local_address(), udp::endpoint(asio::ip::address_v4::any(), port));

    auto client = dial(rt, udp::endpoint(asio::ip::address_v4::loopback(), port));
    ASSERT_TRUE(client) << client.error().to_string();
}

TEST_F(LanHostEndpointTest, SpecificAddressIsBoundAsGiven) {
    auto endpoint = bind_host(rt, host_identity, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    ASSERT_TRUE(endpoint) << endpoint.error().to_string();
    EXPECT_EQ(endpoint->local_address().address(), asio::ip::address_v4::loopback());
}

TEST_F(LanHostEndpointTest, RejectedKeyFailsWithServerTlsConfigText) {
    host_identity.key_der = {0x30, 0x03, 0x02, 0x01, 0x00};
    auto endpoint = bind_host(rt, host_identity, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error().kind(), QuorviError::Kind::Tls);
    EXPECT_TRUE(endpoint.error().detail().starts_with("server tls config failed: ")) << endpoint.error().detail();
}

TEST_F(LanHostEndpointTest, WithoutRuntimeFailsWithProtocolError) {
    // Everything but the executor is valid, so the error must come from its being empty.
    auto endpoint = bind_host_endpoint(asio::any_io_executor{}, host_identity,
                                       udp::endpoint(asio::ip::address_v4::any(), 0));
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error().kind(), QuorviError::Kind::Protocol);
}

}  // namespace
}  // namespace quorvi::transport
