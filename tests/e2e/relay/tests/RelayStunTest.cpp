// The relay's STUN responder on its default port, in namespaces: a client behind a cone NAT
// learns the router's public address from it.

#include "tests/e2e/relay/support/RelayProcess.hpp"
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

}  // namespace
}  // namespace quorvi::relaytest
