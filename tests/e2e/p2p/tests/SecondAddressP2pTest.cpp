// The peer-to-peer endpoint answers from the address it was dialled at: a host whose interface
// carries two addresses, dialled by a peer that knows only the second one (no relay), is reached
// over a direct path (its pongs from the interface's primary address would not count).

#include "core/wan/QuorviTicket.hpp"
#include "tests/e2e/p2p/support/PeerProcess.hpp"
#include "tests/net/support/NetTopology.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <string>

namespace quorvi::p2ptest {
namespace {

using namespace std::chrono_literals;

TEST(SecondAddressP2pTest, PeerGivenOnlyTheSecondAddressGetsADirectPath) {
    if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
    nettest::NetTopology topology(R"({"nodes": {
      "host": {"links": {"lan": ["10.98.0.2/24", "10.98.0.3/24"]}},
      "peer": {"links": {"lan": ["10.98.0.9/24"]}}
    }})");
    const std::map<std::string, std::string> no_servers = {{"QUORVI_STUN_SERVERS", ""}, {"QUORVI_PUBLIC_RELAYS", ""}};
    PeerProcess host(topology.ns("host"), {"host", "--online-wait", "0"}, no_servers);
    const auto ticket_text = host.value_of("ticket", 20s);
    ASSERT_TRUE(ticket_text) << host.transcript();
    auto ticket = wan::QuorviTicket::decode(*ticket_text);
    ASSERT_TRUE(ticket) << *ticket_text;
    const auto bound = host.lines_with("bound ");
    ASSERT_FALSE(bound.empty());
    const auto port = static_cast<std::uint16_t>(std::stoi(bound.front().substr(bound.front().rfind(':') + 1)));
    ticket->relay_urls.clear();
    ticket->direct_addrs = {{boost::asio::ip::make_address("10.98.0.3"), port}};
    const auto only_second = ticket->encode();
    ASSERT_TRUE(only_second);

    PeerProcess dialer(topology.ns("peer"), {"dial", *only_second, "--online-wait", "0"}, no_servers);
    ASSERT_TRUE(dialer.wait_for("connected ", 20s)) << dialer.transcript() << host.transcript();
    const auto path = dialer.wait_for("path ", 10s);
    ASSERT_TRUE(path) << dialer.transcript();
    EXPECT_NE(path->find("10.98.0.3:" + std::to_string(port)), std::string::npos) << *path;
    dialer.quit();
    host.quit();
}

}  // namespace
}  // namespace quorvi::p2ptest
