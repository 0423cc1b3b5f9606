// The relay's STUN responder on its default port, in namespaces: a client behind a cone NAT
// learns the router's public address from it. On loopback: a flood of requests from one address
// (standing for a forged source) draws no more than that source's answer rate.

#include "tests/e2e/relay/support/RelayProcess.hpp"
#include "tests/e2e/relay/tests/RelayTestBase.hpp"
#include "tests/fixtures/relay_attack/RelayAttacker.hpp"
#include "tests/net/support/NetTopology.hpp"

#include "core/wan/StunMessage.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <sys/socket.h>

namespace quorvi::relaytest {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr const char* kTopology = R"({"nodes": {
  "client": {"links": {"lan": ["10.71.0.2/24"]}, "routes": ["default via 10.71.0.1"]},
  "router": {"links": {"lan": ["10.71.0.1/24"], "wan": ["100.64.71.1/24"]},
             "forward": true, "masquerade": {"out": "wan", "mode": ""}},
  "relay": {"links": {"wan": ["100.64.71.2/24"]}}
}})";

TEST(RelayStunTest, AnswersWithTheAddressTheRequestCameFrom) {
    if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
    nettest::NetTopology topology(kTopology);
    RelayProcess relay(topology.ns("relay"), "100.64.71.2", {"--self-signed"});
    ASSERT_EQ(relay.stun_port(), std::uint16_t{7842});

    asio::io_context io;
    std::optional<udp::socket> socket;
    {
        nettest::NetnsScope scope(topology.ns("client"));
        socket.emplace(io, udp::endpoint(udp::v4(), 0));
    }
    const timeval wait{2, 0};
    setsockopt(socket->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const udp::endpoint server(asio::ip::make_address("100.64.71.2"), 7842);

    // Datagrams that are not Binding Requests get no answer; the request after them does.
    const std::string junk = "not a stun message at all";
    socket->send_to(asio::buffer(junk), server);
    auto response_shaped = wan::build_stun_binding_response({1}, udp::endpoint(asio::ip::make_address("1.2.3.4"), 5));
    socket->send_to(asio::buffer(response_shaped), server);
    const wan::StunTransactionId txid = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 9};
    socket->send_to(asio::buffer(wan::build_stun_binding_request(txid)), server);

    std::array<std::uint8_t, 1500> buffer;
    udp::endpoint from;
    const auto n = socket->receive_from(asio::buffer(buffer), from);
    EXPECT_EQ(from, server);
    const auto mapped = wan::parse_stun_binding_response(std::span(buffer.data(), n), txid);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->address(), asio::ip::make_address("100.64.71.1"));
    EXPECT_NE(mapped->port(), 0);
    EXPECT_TRUE(relay.alive());
}

class RelayStunRateTest : public RelayTestBase {};

TEST_F(RelayStunRateTest, OneSourceDrawsNoMoreThanItsAnswerRate) {
    start_relay({"--stun-port", "0"});
    ASSERT_TRUE(relay_->stun_port());
    const auto port = *relay_->stun_port();
    // 500 requests as fast as they go from the target's address: a burst of 32 answers, then 8 a
    // second while the flood lasts (well under a second).
    const auto start = std::chrono::steady_clock::now();
    const auto flood = stun_flood("127.0.0.2", "127.0.0.1", port, 500, std::chrono::milliseconds(300));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(flood.sent, 500u);
    EXPECT_GE(flood.answers, 32u);
    EXPECT_LE(flood.answers, 32u + static_cast<std::size_t>(seconds * 8) + 1) << seconds << " s";
    // Another address is answered at once.
    const auto other = stun_flood("127.0.0.3", "127.0.0.1", port, 1, std::chrono::milliseconds(500));
    EXPECT_EQ(other.answers, 1u);
}

}  // namespace
}  // namespace quorvi::relaytest
