// LAN dials between two hosts of a network namespace topology: a host and a client joined by a
// private network ("lan", IPv4 and IPv6 unique-local) and a public one ("pub", 100.64.0.0/10).

#include "core/identity/DeviceIdentity.hpp"
#include "core/transport/LanDial.hpp"
#include "core/transport/LanHostEndpoint.hpp"
#include "core/transport/quic/TlsKeyLog.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/PacketCapture.hpp"
#include "tests/net/support/TestRuntime.hpp"
#include "tests/net/support/UdpRelay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include <boost/asio/this_coro.hpp>

namespace quorvi::transport {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// Both nodes sit on both links, so the address a test dials decides which network carries the
// traffic.
constexpr const char* kTopology = R"({"nodes": {
  "host":   {"links": {"lan": ["10.77.0.2/24", "fd77::2/64"], "pub": ["100.64.77.2/24"]}},
  "client": {"links": {"lan": ["10.77.0.3/24", "fd77::3/64"], "pub": ["100.64.77.3/24"]}}
}})";

// Keeps empty items between separators but yields none after a trailing one: "a,,b" gives three
// items, "a," gives one.
std::vector<std::string> split(const std::string& row, char sep) {
    std::vector<std::string> out;
    std::stringstream in(row);
    for (std::string item; std::getline(in, item, sep);) out.push_back(item);
    return out;
}

// Gives each test a fresh topology with a host endpoint already bound, and one runtime per
// namespace, so that host and client calls each run on their own side.
class LanDialNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp and the test body does not run, so the empty optionals are
        // not touched.
        if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
        topology.emplace(kTopology);
        host_rt.emplace(topology->ns("host"));
        client_rt.emplace(topology->ns("client"));
        auto id = identity::DeviceIdentity::generate("net test host");
        ASSERT_TRUE(id);
        // The lambda captures by reference and its coroutine uses those captures while it runs;
        // this is sound because run returns the finished result within the same full expression,
        // while the closure and id still exist.
        auto bound = host_rt->run([&]() -> asio::awaitable<Result<quic::Endpoint>> {
            // Port 0 lets the system choose, and the port is read back below. The address asked
            // for is the IPv4 wildcard, yet the first test also expects fd77::2 to answer on this
            // port.
            co_return bind_host_endpoint(co_await asio::this_coro::executor, *id,
                                         udp::endpoint(asio::ip::address_v4::any(), 0));
        }());
        ASSERT_TRUE(bound) << bound.error().to_string();
        host = *std::move(bound);
        port = host.local_address().port();
    }

    Result<PendingClientTransport> dial(const char* ip, std::uint16_t to_port) {
        return client_rt->run(dial_host_pinned(udp::endpoint(asio::ip::make_address(ip), to_port), std::nullopt));
    }

    // Members are destroyed in reverse order: the endpoint goes before the runtimes, and these
    // before the namespaces they were made for.
    std::optional<nettest::NetTopology> topology;
    std::optional<nettest::TestRuntime> host_rt;
    std::optional<nettest::TestRuntime> client_rt;
    quic::Endpoint host;
    std::uint16_t port = 0;
};

TEST_F(LanDialNetTest, TransportSettingsFollowTheTargetAddress) {
    // Started before the first dial, because the ClientHello opens the handshake; it listens on
    // "any" since the targets lie on both links.
    nettest::PacketCapture capture(topology->ns("client"), "any", "udp port " + std::to_string(port));
    for (const char* ip : {"10.77.0.2", "fd77::2", "100.64.77.2"}) {
        auto pending = dial(ip, port);
        ASSERT_TRUE(pending) << ip << ": " << pending.error().to_string();
    }
    capture.stop();

    // The client's transport parameters travel in its ClientHello, readable without keys.
    const auto rows = capture.fields("tls.handshake.type == 1",
                                     {"ip.dst", "ipv6.dst", "tls.quic.parameter.max_idle_timeout",
                                      "tls.quic.parameter.initial_max_stream_data_bidi_local",
                                      "tls.quic.parameter.initial_max_data",
                                      "tls.quic.parameter.max_udp_payload_size"});
    std::map<std::string, std::vector<std::string>> seen;
    for (const auto& row : rows) {
        auto f = split(row, '\t');
        // split drops a trailing empty column, so the row is padded to the six requested fields
        // before it is indexed.
        f.resize(6);
        // An IPv6 row has an empty ip.dst and falls back to ipv6.dst. A repeated ClientHello to
        // the same address just overwrites its entry.
        seen[f[0].empty() ? f[1] : f[0]] = {f[2], f[3], f[4], f[5]};
    }
    using V = std::vector<std::string>;
    const auto all_rows = ::testing::PrintToString(rows);
    // The idle timeout is in milliseconds and the windows in bytes: the two LAN targets get 8 s,
    // 16 MiB per stream and 32 MiB in all, the public one 12 s, 8 MiB and 16 MiB. An address that
    // was not captured reads as an empty vector and fails the comparison.
    EXPECT_EQ(seen["10.77.0.2"], (V{"8000", "16777216", "33554432", "1200"})) << all_rows;
    EXPECT_EQ(seen["fd77::2"], (V{"8000", "16777216", "33554432", "1200"})) << all_rows;
    EXPECT_EQ(seen["100.64.77.2"], (V{"12000", "8388608", "16777216", "1200"})) << all_rows;
}

TEST_F(LanDialNetTest, NoDatagramCarriesMoreThan1200BytesOfPayload) {
    // The relay's plain sockets take every datagram singly, as any receiver would.
    std::optional<nettest::UdpRelay> relay;
    {
        // A Linux socket stays in the namespace it was created in. The relay opens its sockets in
        // the constructor, so the scope need not outlast this block, although the relay's thread
        // goes on using them.
        nettest::NetnsScope in_client(topology->ns("client"));
        relay.emplace(udp::endpoint(asio::ip::make_address("10.77.0.3"), 0),
                      udp::endpoint(asio::ip::make_address("10.77.0.2"), port));
    }
    // The client dials the relay on its own LAN address, and the relay passes the traffic on to
    // the host.
    auto pending = dial("10.77.0.3", relay->local().port());
    ASSERT_TRUE(pending) << pending.error().to_string();
    auto client = *pending->take_connection();
    auto incoming = host_rt->run(host.accept());
    ASSERT_TRUE(incoming) << incoming.error().to_string();
    auto served = SessionBackend::lan(*std::move(incoming));

    // 2 MiB each way.
    const std::vector<std::uint8_t> data(2 * 1024 * 1024, 0x5a);
    auto up = client_rt->run(client.open_uni());
    ASSERT_TRUE(up);
    // Both writes finish before either side reads, so the amount must stay within what a stream
    // accepts without a reader.
    ASSERT_TRUE(client_rt->run(up->write_all(data)));
    up->finish();
    auto down = host_rt->run(served.open_uni());
    ASSERT_TRUE(down);
    ASSERT_TRUE(host_rt->run(down->write_all(data)));
    down->finish();

    // One buffer serves both reads; they make sure that each transfer has arrived whole before the
    // sizes are judged.
    std::vector<std::uint8_t> got(data.size());
    auto at_host = host_rt->run(served.accept_uni());
    ASSERT_TRUE(at_host);
    ASSERT_TRUE(host_rt->run(at_host->read_exact(got)));
    auto at_client = client_rt->run(client.accept_uni());
    ASSERT_TRUE(at_client);
    ASSERT_TRUE(client_rt->run(at_client->read_exact(got)));

    for (const auto& [direction, sizes] : {std::pair{"client to host", relay->client_sizes()},
                                           std::pair{"host to client", relay->target_sizes()}}) {
        // The count also shows that the traffic really went through the relay, and keeps
        // max_element off an empty range.
        ASSERT_GT(sizes.size(), 1000u) << direction;
        EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), 1200u) << direction;
    }
}

TEST_F(LanDialNetTest, TheWireShowsAlpnQuorvi1BothWays) {
    const std::string keylog = std::filesystem::temp_directory_path() / ("quorvi-keylog-" + topology->id());
    quic::set_tls_key_log_file(keylog);
    // A failed ASSERT leaves the test at once, but this destructor still runs and removes the
    // file. The file has to last until the second fields call, which decrypts with it.
    struct KeyLogOff {
        std::string file;
        ~KeyLogOff() {
            quic::set_tls_key_log_file("");
            std::filesystem::remove(file);
        }
    } key_log_off{keylog};
    nettest::PacketCapture capture(topology->ns("client"), "lan", "udp port " + std::to_string(port));
    auto pending = dial("10.77.0.2", port);
    ASSERT_TRUE(pending) << pending.error().to_string();
    capture.stop();

    // Offered in the ClientHello (no keys needed) and chosen in the host's EncryptedExtensions
    // (decrypted with the key log).
    EXPECT_EQ(capture.fields("tls.handshake.type == 1", {"tls.handshake.extensions_alpn_str"}),
              std::vector<std::string>{"quorvi/1"});
    EXPECT_EQ(capture.fields("tls.handshake.type == 8", {"tls.handshake.extensions_alpn_str"}, keylog),
              std::vector<std::string>{"quorvi/1"});
}

}  // namespace
}  // namespace quorvi::transport
