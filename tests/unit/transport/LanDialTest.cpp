/*
 * Exercises dialing a LAN host by address: checking its certificate against a pinned fingerprint,
 * who closes the connection that a dial returns, and turning host text into an address. Dials go
 * to a real endpoint on loopback. A successful dial gives a PendingClientTransport, which closes
 * its connection as "race lost" unless take_connection() moves it out first. Lookups run in their
 * own network namespace, and the IPv6-first ordering is tested on a plain list.
 */
#include "core/transport/LanDial.hpp"

#include "core/transport/PinnedOrTofuVerifier.hpp"

#include "tests/net/support/NetTopology.hpp"
#include "tests/unit/transport/LanTestPeers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

#include <unistd.h>

namespace quorvi::transport {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// toupper is undefined for negative values other than EOF, so the lambda takes unsigned char.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// The fingerprint as the sha256sum tool computes it over the DER file.
std::string sha256sum_of(const std::vector<std::uint8_t>& der) {
    char path[] = "/tmp/quorvi-cert-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp");
    close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before sha256sum opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(der.data()),
                                                static_cast<std::streamsize>(der.size()));
    const auto r = nettest::run_command("", {"sha256sum", path});
    std::remove(path);
    // sha256sum prints the 64 hex digits first and the file name after them. If the output is
    // shorter than that, so is the result, and the size check in SetUp stops the test.
    return r.output.substr(0, 64);
}

// Binds a host on a free loopback port for each test. The expected fingerprint comes from an
// outside tool, so a mistake in the project's own hashing cannot hide by appearing on both sides.
class LanDialPinTest : public ::testing::Test {
protected:
    void SetUp() override {
        endpoint = expect_ok(bind_host(rt, host_identity, udp::endpoint(asio::ip::address_v4::loopback(), 0)), "bind");
        fingerprint = sha256sum_of(host_identity.cert_der);
        ASSERT_EQ(fingerprint.size(), 64u);
    }

    nettest::TestRuntime rt;
    identity::DeviceIdentity host_identity = make_identity();
    quic::Endpoint endpoint;
    std::string fingerprint;
};

TEST_F(LanDialPinTest, TrustOnFirstUseReturnsTheHostFingerprint) {
    for (const auto& pin : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        // The dial succeeds although the test does not call accept on the host; pending closes the
        // connection at the end of each round.
        auto pending = dial(rt, endpoint.local_address(), pin);
        ASSERT_TRUE(pending) << pending.error().to_string();
        EXPECT_EQ(pending->host_cert_fingerprint(), fingerprint);
        EXPECT_FALSE(pending->peer_endpoint_id().has_value());
        EXPECT_TRUE(pending->holds_connection());
    }
}

TEST_F(LanDialPinTest, MatchingPinIsAcceptedInEitherCase) {
    for (const auto& pin : {fingerprint, upper(fingerprint)}) {
        auto pending = dial(rt, endpoint.local_address(), pin);
        ASSERT_TRUE(pending) << pin << ": " << pending.error().to_string();
        EXPECT_EQ(pending->host_cert_fingerprint(), fingerprint);
    }
}

TEST_F(LanDialPinTest, NonMatchingPinFailsTheHandshakeWithTheMismatchText) {
    const std::string other = sha256sum_of(make_identity().cert_der);
    // A pin is compared without trimming: the first two differ from the right fingerprint by one
    // trailing character, the third belongs to another certificate. The message quotes the pin as
    // given, trailing space or newline included.
    for (const auto& pin : {fingerprint + " ", fingerprint + "\n", other}) {
        auto pending = dial(rt, endpoint.local_address(), pin);
        ASSERT_FALSE(pending) << "pin '" << pin << "' was accepted";
        EXPECT_EQ(pending.error().kind(), QuorviError::Kind::QuicConnection);
        EXPECT_NE(pending.error().detail().find("TLS certificate fingerprint mismatch: expected " + pin +
                                                ", got " + fingerprint),
                  std::string::npos)
            << pending.error().detail();
    }
}

// An IPv4-mapped target is an IPv6 address: the dial binds [::] and must still reach the host's
// IPv4 socket through it.
TEST_F(LanDialPinTest, Ipv4MappedTargetIsReachedFromTheIpv6Endpoint) {
    const auto mapped = asio::ip::make_address_v6(asio::ip::v4_mapped, asio::ip::address_v4::loopback());
    auto pending = dial(rt, udp::endpoint(mapped, endpoint.local_address().port()));
    ASSERT_TRUE(pending) << pending.error().to_string();
    EXPECT_TRUE(pending->take_connection()->connection().local_address().address().is_v6());
}

TEST(PendingClientTransportTest, DroppingItClosesTheConnectionAsRaceLost) {
    nettest::TestRuntime rt;
    const auto host_identity = make_identity();
    auto endpoint = expect_ok(bind_host(rt, host_identity, udp::endpoint(asio::ip::address_v4::loopback(), 0)), "bind");
    std::optional<PendingClientTransport> pending = expect_ok(dial(rt, endpoint.local_address()), "dial");
    auto host = expect_ok(accept(rt, endpoint), "accept");

    // Moving out of the optional leaves it engaged with an empty shell, so reset() below runs that
    // shell's destructor while moved still holds the connection.
    PendingClientTransport moved = *std::move(pending);
    pending.reset();  // the moved-from shell owns nothing and closes nothing
    EXPECT_TRUE(moved.holds_connection());
    { PendingClientTransport gone = std::move(moved); }

    rt.run(host.closed(), 10s, "the dropped transport's close");
    const auto info = host.close_info();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->cause, quic::CloseCause::PeerApplication);
    EXPECT_EQ(info->code, 0u);
    EXPECT_EQ(info->reason, "race lost");
}

TEST(PendingClientTransportTest, TakingTheConnectionLeavesNothingToClose) {
    nettest::TestRuntime rt;
    const auto host_identity = make_identity();
    auto endpoint = expect_ok(bind_host(rt, host_identity, udp::endpoint(asio::ip::address_v4::loopback(), 0)), "bind");
    auto pending = expect_ok(dial(rt, endpoint.local_address()), "dial");
    auto taken = pending.take_connection();
    ASSERT_TRUE(taken.has_value());
    EXPECT_FALSE(pending.holds_connection());
    EXPECT_FALSE(pending.take_connection().has_value());
    taken->close(0, "session closed");
    // The host accepts after the client has already closed. It must still get the connection, and
    // the reason it sees must be the caller's, not "race lost".
    auto host = expect_ok(accept(rt, endpoint), "accept");
    rt.run(host.closed(), 10s, "the client's close");
    EXPECT_EQ(host.close_info()->reason, "session closed");
}

TEST(LanPeerFingerprintTest, APeerWithoutCertificateHasNoFingerprint) {
    nettest::TestRuntime rt;
    const auto host_identity = make_identity();
    auto endpoint = expect_ok(bind_host(rt, host_identity, udp::endpoint(asio::ip::address_v4::loopback(), 0)), "bind");
    auto pending = expect_ok(dial(rt, endpoint.local_address()), "dial");
    auto host_side = expect_ok(accept(rt, endpoint), "accept");
    // The client presents no certificate; the host's certificate is seen by the client.
    EXPECT_EQ(extract_lan_peer_cert_fingerprint(host_side), std::nullopt);
    EXPECT_EQ(extract_lan_peer_cert_fingerprint(pending.take_connection()->connection()),
              identity::sha256_hex(host_identity.cert_der));
}

// Name lookups run inside an empty network namespace, so a query that reaches for a DNS server
// fails on the spot instead of leaving the machine.
class ResolveTest : public ::testing::Test {
protected:
    // Skipping here also skips the test body, so the bodies can use rt without checking it.
    void SetUp() override {
        if (!nettest::netns_available()) GTEST_SKIP() << "needs root for a network namespace";
        topology.emplace(R"({"nodes": {"solo": {}}})");
        rt.emplace(topology->ns("solo"));
    }
    Result<udp::endpoint> resolve(std::string_view host, std::uint16_t port) {
        return rt->run(resolve_host_socket_addr(std::string(host), port));
    }

    // rt runs inside a namespace that topology set up, so it is declared second and destroyed
    // first.
    std::optional<nettest::NetTopology> topology;
    std::optional<nettest::TestRuntime> rt;
};

TEST_F(ResolveTest, LiteralsNeedNoLookup) {
    // Surrounding blanks and brackets are stripped before parsing. The mapped address stays IPv6
    // and is not turned into 10.0.0.1.
    const struct {
        const char* text;
        const char* address;
    } cases[] = {
        {"  192.168.1.20 \t", "192.168.1.20"},
        {"fe80::1", "fe80::1"},
        {"[fe80::1]", "fe80::1"},
        {" [::1] ", "::1"},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
    };
    for (const auto& c : cases) {
        auto r = resolve(c.text, 39481);
        ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
        EXPECT_EQ(*r, udp::endpoint(asio::ip::make_address(c.address), 39481)) << c.text;
        if (r->address().is_v6()) {
            EXPECT_EQ(r->address().to_v6().scope_id(), 0u) << c.text;
        }
    }
}

TEST_F(ResolveTest, NamesGoToTheResolver) {
    auto local = resolve("localhost", 4000);
    ASSERT_TRUE(local) << local.error().to_string();
    EXPECT_TRUE(local->address().is_loopback());
    EXPECT_EQ(local->port(), 4000);

    // host_port is how the error names the target: blanks at the ends are gone, but brackets
    // around something that is not an address remain.
    const struct {
        const char* text;
        const char* host_port;
    } failing[] = {
        {"fe80::1%en0", "fe80::1%en0:39481"},  // a zone makes it a name, not a literal
        {" no-such-host.invalid ", "no-such-host.invalid:39481"},
        {"[not-an-address]", "[not-an-address]:39481"},
        {" \t ", ":39481"},  // a blank text names no host; it must not come out as loopback
        {"", ":39481"},
    };
    for (const auto& c : failing) {
        auto r = resolve(c.text, 39481);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind(), QuorviError::Kind::Wan);
        // The reason after this prefix is left open, so only the start is compared.
        EXPECT_TRUE(r.error().detail().starts_with(std::string("DNS resolve failed for ") + c.host_port + ": "))
            << r.error().detail();
    }
}

TEST(OrderIpv6FirstTest, Ipv6BeforeIpv4KeepingTheResolverOrderWithinEachFamily) {
    auto ep = [](const char* ip) { return udp::endpoint(asio::ip::make_address(ip), 1); };
    std::vector<udp::endpoint> addresses = {ep("10.0.0.1"), ep("fd00::2"), ep("10.0.0.2"), ep("fd00::1")};
    order_ipv6_first(addresses);
    // fd00::2 stays ahead of fd00::1 as in the input, so the addresses are grouped by family and
    // not sorted by value.
    EXPECT_EQ(addresses, (std::vector<udp::endpoint>{ep("fd00::2"), ep("fd00::1"), ep("10.0.0.1"), ep("10.0.0.2")}));
}

}  // namespace
}  // namespace quorvi::transport
