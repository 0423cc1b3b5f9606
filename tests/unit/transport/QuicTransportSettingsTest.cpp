/*
 * Pins down the numbers of two transport tables, one for local and one for wide-area links, and
 * the choice between them by target address. A shared helper compares the fields that both tables
 * set, and each table's own test adds what is particular to it. The address test can look at the
 * idle timeout alone, since 8000 ms and 12000 ms tell the tables apart.
 */
#include "core/transport/QuicTransportSettings.hpp"

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace quorvi::transport {
namespace {

using namespace std::chrono_literals;

// The values that both tables set, each with its own numbers.
struct Table {
    std::chrono::milliseconds idle_timeout;
    std::chrono::milliseconds keep_alive_interval;
    std::uint64_t stream_receive_window;
    std::uint64_t connection_receive_window;
    std::uint64_t send_window;
    std::chrono::microseconds initial_rtt;
};

void expect_table(const quic::TransportSettings& s, const Table& t) {
    EXPECT_EQ(s.idle_timeout, t.idle_timeout);
    EXPECT_EQ(s.keep_alive_interval, t.keep_alive_interval);
    EXPECT_EQ(s.stream_receive_window, t.stream_receive_window);
    EXPECT_EQ(s.connection_receive_window, t.connection_receive_window);
    EXPECT_EQ(s.send_window, t.send_window);
    EXPECT_EQ(s.initial_rtt, t.initial_rtt);
    // Both keep every packet at 1200 bytes of UDP payload.
    EXPECT_FALSE(s.path_mtu_discovery);
    EXPECT_EQ(s.max_udp_payload_size, 1200u);
}

TEST(QuicTransportSettingsTest, LanTable) {
    const auto s = lan_transport_config();
    expect_table(*s, {8000ms, 2000ms, 16'777'216u, 33'554'432u, 33'554'432u, 4ms});
    // Named outright here, while the wide-area table has to follow the engine's default.
    EXPECT_EQ(s->congestion_control, quic::CongestionControl::Cubic);
}

TEST(QuicTransportSettingsTest, WideAreaTable) {
    const auto s = wan_transport_config();
    expect_table(*s, {12000ms, 3000ms, 8'388'608u, 16'777'216u, 16'777'216u, 40ms});
    // Everything the table does not name stays at the engine's default.
    const quic::TransportSettings defaults;
    // Compared with a default-constructed object and not with literals, so a changed engine
    // default does not break this test.
    EXPECT_EQ(s->congestion_control, defaults.congestion_control);
    EXPECT_EQ(s->max_concurrent_bidi_streams, defaults.max_concurrent_bidi_streams);
    EXPECT_EQ(s->max_concurrent_uni_streams, defaults.max_concurrent_uni_streams);
    EXPECT_EQ(s->handshake_timeout, defaults.handshake_timeout);
}

TEST(QuicTransportSettingsTest, EachCallYieldsASeparateObject) {
    const auto a = wan_transport_config();
    const auto b = wan_transport_config();
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->idle_timeout, b->idle_timeout);
    // Both temporaries live until the comparison is done, so the second object cannot reuse the
    // first one's address.
    EXPECT_NE(lan_transport_config().get(), lan_transport_config().get());
}

TEST(QuicTransportSettingsTest, TargetAddressChoosesTheTable) {
    const struct {
        const char* target;
        std::chrono::milliseconds idle;
    } cases[] = {
        {"10.0.0.5", 8000ms},      {"192.168.1.20", 8000ms}, {"127.0.0.1", 8000ms},
        {"198.18.3.4", 8000ms},    {"fe80::1", 8000ms},      {"fd00::5", 8000ms},
        {"::ffff:10.1.1.1", 8000ms}, {"100.64.0.7", 12000ms}, {"8.8.8.8", 12000ms},
        {"2001:4860::1", 12000ms}, {"::ffff:100.64.0.7", 12000ms},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transport_config_for(boost::asio::ip::make_address(c.target))->idle_timeout, c.idle) << c.target;
    }
}

}  // namespace
}  // namespace quorvi::transport
