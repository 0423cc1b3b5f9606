#include "core/transport/QuicTransportSettings.hpp"

#include <gtest/gtest.h>

namespace quorvi::transport {
namespace {

using namespace std::chrono_literals;

TEST(QuicTransportSettingsTest, LanTable) {
    const auto s = lan_transport_config();
    EXPECT_EQ(s->max_idle_timeout, 8000ms);
    EXPECT_EQ(s->keep_alive_interval, 2000ms);
    EXPECT_EQ(s->stream_receive_window, 16'777'216u);
    EXPECT_EQ(s->connection_receive_window, 33'554'432u);
    EXPECT_EQ(s->send_window, 33'554'432u);
    EXPECT_EQ(s->initial_rtt, 4ms);
    EXPECT_FALSE(s->mtu_discovery);
    EXPECT_EQ(s->initial_mtu, 1200);
    EXPECT_EQ(s->min_mtu, 1200);
    EXPECT_EQ(s->congestion, CongestionControl::Cubic);
    EXPECT_EQ(s->initial_congestion_window, 2'097'152u);
}

TEST(QuicTransportSettingsTest, WideAreaTable) {
    const auto s = wan_transport_config();
    EXPECT_EQ(s->max_idle_timeout, 12000ms);
    EXPECT_EQ(s->keep_alive_interval, 3000ms);
    EXPECT_EQ(s->stream_receive_window, 8'388'608u);
    EXPECT_EQ(s->connection_receive_window, 16'777'216u);
    EXPECT_EQ(s->send_window, 16'777'216u);
    EXPECT_EQ(s->initial_rtt, 40ms);
    EXPECT_FALSE(s->mtu_discovery);
    EXPECT_EQ(s->initial_mtu, 1200);
    EXPECT_EQ(s->min_mtu, 1200);
    EXPECT_EQ(s->congestion, CongestionControl::EngineDefault);
    EXPECT_FALSE(s->initial_congestion_window.has_value());
}

TEST(QuicTransportSettingsTest, EachCallYieldsEqualButSeparateObjects) {
    const auto a = wan_transport_config();
    const auto b = wan_transport_config();
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(*a, *b);
    const auto c = lan_transport_config();
    const auto d = lan_transport_config();
    EXPECT_NE(c.get(), d.get());
    EXPECT_EQ(*c, *d);
    EXPECT_NE(*a, *c);
}

}  // namespace
}  // namespace quorvi::transport
