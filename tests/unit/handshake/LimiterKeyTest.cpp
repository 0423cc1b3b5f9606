/*
 * Checks how a client's address or key becomes the text under which PinRateLimiter counts its
 * failures, so that changing ports or socket family does not earn a client fresh attempts.
 */
#include "core/handshake/LimiterKey.hpp"

#include "core/handshake/PinRateLimiter.hpp"
#include "core/identity/Encoding.hpp"

#include <gtest/gtest.h>

namespace quorvi::handshake {
namespace {

namespace ip = boost::asio::ip;

TEST(LimiterKeyTest, LanKeyIsTheAddressWithoutPort) {
    struct Case {
        const char* address;
        std::uint16_t port;
        const char* key;
    };
    const Case cases[] = {
        {"192.168.1.20", 50123, "192.168.1.20"},
        {"::ffff:192.168.1.20", 40000, "192.168.1.20"},  // seen through the dual-stack socket
        {"2001:db8::7", 443, "2001:db8::7"},
        {"::1", 1, "::1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lan_limiter_key(ip::udp::endpoint(ip::make_address(c.address), c.port)), c.key) << c.address;
    }
}

TEST(LimiterKeyTest, OneClientCountsUnderOneKeyFromEitherSocketFamilyAndAnyPort) {
    PinRateLimiter limiter;
    for (int i = 0; i < 4; ++i) {
        limiter.record_failure(lan_limiter_key(ip::udp::endpoint(ip::make_address("10.1.2.3"), 50000 + i)));
    }
    const auto fifth = limiter.record_failure(lan_limiter_key(ip::udp::endpoint(ip::make_address("::ffff:10.1.2.3"), 1)));
    EXPECT_EQ(fifth.key_failures, 5u);
    // Five failures are below the 15 that lock everyone, so this lock comes from the key's own
    // count.
    EXPECT_TRUE(fifth.locked);
}

TEST(LimiterKeyTest, P2pKeyIsTheEndpointIdText) {
    const auto bytes = *identity::from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    identity::Ed25519PublicKey id{};
    // The copy has no bounds check: the literal must stay at 64 hex digits, which fill the 32-byte
    // key exactly.
    std::copy(bytes.begin(), bytes.end(), id.begin());
    EXPECT_EQ(p2p_limiter_key(id), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
}

}  // namespace
}  // namespace quorvi::handshake
