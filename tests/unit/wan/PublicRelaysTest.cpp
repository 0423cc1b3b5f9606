#include "core/wan/PublicRelays.hpp"

#include "core/wan/RelayEndpoints.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvi::wan {
namespace {

class PublicRelaysTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* set = std::getenv("QUORVI_PUBLIC_RELAYS")) before_ = set;
    }
    void TearDown() override {
        if (before_) {
            setenv("QUORVI_PUBLIC_RELAYS", before_->c_str(), 1);
        } else {
            unsetenv("QUORVI_PUBLIC_RELAYS");
        }
    }
    std::optional<std::string> before_;
};

TEST_F(PublicRelaysTest, TestsRunWithoutPublicRelays) {
    EXPECT_TRUE(public_relay_urls().empty());
    EXPECT_TRUE(public_relay_configs().empty());
}

TEST_F(PublicRelaysTest, EnvironmentReplacesTheBuiltInRelay) {
    setenv("QUORVI_PUBLIC_RELAYS", "https://127.0.0.1:9443, not a url;https://relay.test/", 1);
    const auto urls = public_relay_urls();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0].text(), "https://127.0.0.1:9443");
    EXPECT_EQ(urls[1].text(), "https://relay.test/");
    const auto configs = public_relay_configs();
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_FALSE(configs[0].access_token);
    EXPECT_EQ(configs[0].quic_discovery_port, kQuicAddressDiscoveryPort);
}

TEST_F(PublicRelaysTest, WithoutTheVariableTheBuiltInRelayIsUsed) {
    unsetenv("QUORVI_PUBLIC_RELAYS");
    const auto configs = public_relay_configs();
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].url.text(), kDefaultRelayUrl);
    // It sits behind the content-delivery network: no QUIC address discovery.
    EXPECT_FALSE(configs[0].quic_discovery_port);
}

}  // namespace
}  // namespace quorvi::wan
