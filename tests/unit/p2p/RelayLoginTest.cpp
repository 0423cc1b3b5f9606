/*
 * Checks that a relay login is a signature over a prefix, a challenge and a host, and that it
 * holds for that combination alone. The tests sign with fixed keys, then change one input at a
 * time and expect verification to fail. Host names are normalised by separate functions, so signer
 * and verifier must agree on the form beforehand.
 */
#include "core/p2p/RelayLogin.hpp"

#include "core/identity/Encoding.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <string>

namespace quorvi::p2p {
namespace {

identity::Ed25519SecretKey test_key(std::uint8_t fill) {
    std::array<std::uint8_t, 32> secret;
    secret.fill(fill);
    return identity::Ed25519SecretKey::from_secret_bytes(secret);
}

TEST(RelayLoginTest, MessageIsPrefixChallengeAndHost) {
    RelayChallenge challenge;
    challenge.fill(0x5A);
    const auto message = relay_login_message(challenge, "relay.example");
    // The NUL after the 21 characters is appended by itself, since the literal's length leaves it
    // out. With the 32 challenge bytes and the 13 of the host, the message is 67 bytes.
    std::string expected("quorvi relay login v1", 21);
    expected.push_back('\0');
    expected.append(32, '\x5A');
    expected += "relay.example";
    EXPECT_EQ(std::string(message.begin(), message.end()), expected);
}

TEST(RelayLoginTest, HostNormalForm) {
    const struct {
        std::string_view in;
        std::string_view host;
        std::string_view from_header;
    } cases[] = {
        {"Relay.Example.", "relay.example", "relay.example"},
        {"relay.example:8443", "relay.example:8443", "relay.example"},
        {"[::1]", "::1", "::1"},
        {"[::1]:8443", "[::1]:8443", "::1"},
        {"127.0.0.1:443", "127.0.0.1:443", "127.0.0.1"},
        {"RELAY..", "relay", "relay"},
    };
    // Both functions lower the case and strip trailing dots, but only the header variant drops the
    // port. Brackets stay on "[::1]:8443" while the port does, as they keep its colon apart from
    // the address.
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_relay_host(c.in), c.host) << c.in;
        EXPECT_EQ(relay_host_from_host_header(c.in), c.from_header) << c.in;
    }
}

TEST(RelayLoginTest, ChallengesAreFresh) { EXPECT_NE(new_relay_challenge(), new_relay_challenge()); }

TEST(RelayLoginTest, SignedLoginVerifiesOnlyForItsChallengeHostAndKey) {
    const auto key = test_key(3);
    const auto challenge = new_relay_challenge();
    const auto login = sign_relay_login(key, challenge, "relay.example");
    EXPECT_EQ(login.key, key.public_key());
    EXPECT_TRUE(verify_relay_login(login, challenge, "relay.example"));

    auto other_challenge = challenge;
    other_challenge[31] ^= 1;
    EXPECT_FALSE(verify_relay_login(login, other_challenge, "relay.example"));
    EXPECT_FALSE(verify_relay_login(login, challenge, "other.example"));
    // Verification takes the host byte for byte: the trailing dot fails here although
    // normalize_relay_host would remove it.
    EXPECT_FALSE(verify_relay_login(login, challenge, "relay.example."));

    auto other_key = login;
    other_key.key = test_key(4).public_key();
    EXPECT_FALSE(verify_relay_login(other_key, challenge, "relay.example"));

    auto flipped = login;
    flipped.signature[10] ^= 0x40;
    EXPECT_FALSE(verify_relay_login(flipped, challenge, "relay.example"));

    // The same signature over the message without the prefix is not a login.
    const auto message = relay_login_message(challenge, "relay.example");
    const auto bare = key.sign(std::span(message).subspan(kRelayLoginPrefix.size()));
    EXPECT_FALSE(verify_relay_login({key.public_key(), bare}, challenge, "relay.example"));
}

TEST(RelayLoginTest, VerificationIsStrict) {
    const auto challenge = new_relay_challenge();
    // S + L: the same signature in a non-canonical encoding, which lenient verifiers accept.
    const auto key = test_key(5);
    auto login = sign_relay_login(key, challenge, "relay.example");
    static constexpr std::uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                            0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        // Adds byte by byte from the least significant end of S, the signature's second half: 0x20
        // + 0xed = 0x10d stores 0x0d and carries 1.
        const unsigned sum = login.signature[32 + i] + kL[i] + carry;
        login.signature[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    EXPECT_FALSE(verify_relay_login(login, challenge, "relay.example"));

    // A small-order key (the neutral point) with R the neutral point and S = 0: "valid" for
    // every message under cofactored lenient rules.
    RelayLoginFrame neutral{};
    // The neutral point encodes as y = 1, lowest byte first, so one byte is set and S stays zero.
    // S·B = R + h·A then holds for any hash h.
    neutral.key[0] = 1;
    neutral.signature[0] = 1;
    EXPECT_FALSE(verify_relay_login(neutral, challenge, "relay.example"));
}

}  // namespace
}  // namespace quorvi::p2p
