/*
 * Checks the proof that ties a device's Ed25519 key to one particular connection. Both ends derive
 * the same binding from their connection; the prover signs a prefix, that binding and its device
 * id, and the verifier rebuilds the message from its own end and returns the key as text, or
 * nullopt. The tests run over real loopback pairs and compare the results with an independent
 * signer and base32 writer. They also cover the accepted text forms, weak keys, a proof made
 * without a binding, and what reaches the log.
 */
#include "core/handshake/ChannelAuthProof.hpp"

#include "core/identity/Encoding.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "tests/unit/transport/LanTestPeers.hpp"

#include <nettle/eddsa.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace quorvi::handshake {
namespace {

using transport::testing::connect_pair;
using transport::testing::LanPair;
using transport::testing::make_identity;

std::string upper(std::string s) {
    // The parameter is unsigned char because std::toupper is undefined for negative values other
    // than EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// RFC 4648 base32 without padding, upper case: an encoder of the test's own, so the reader is
// checked against an independent writer.
std::string base32(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    // `bits` counts the low bits of `buffer` not yet written. Older bits may stay above them or
    // overflow out of the unsigned value; the mask with 31 keeps them out of the output.
    unsigned buffer = 0, bits = 0;
    for (const auto b : bytes) {
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(kAlphabet[(buffer >> bits) & 31]);
        }
    }
    // The remaining bits are moved to the top of a last symbol and filled up with zeros. A 32-byte
    // key has 256 bits: 51 full symbols and one bit left over, so 52 symbols in all.
    if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
    return out;
}

// RFC 8032, section 7.1, test 1.
constexpr std::string_view kRfcSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view kRfcPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// Keeps the generated identity's other fields but replaces the device id and the signing key, so
// the public key in every proof it makes is known in advance as kRfcPublic.
identity::DeviceIdentity rfc_identity(std::string device_id) {
    auto id = make_identity();
    id.device_id = std::move(device_id);
    id.p2p_secret = *identity::decode_secret_hex(kRfcSeed);
    return id;
}

// Ed25519 by nettle, independent of the library the core signs with.
identity::Ed25519Signature nettle_sign(std::span<const std::uint8_t> message) {
    const auto seed = *identity::from_hex(kRfcSeed);
    std::uint8_t pub[ED25519_KEY_SIZE];
    // Nettle's sign call takes the public key as well as the seed, so it is derived from the same
    // seed first.
    ed25519_sha512_public_key(pub, seed.data());
    identity::Ed25519Signature sig{};
    ed25519_sha512_sign(pub, seed.data(), message.size(), message.data(), sig.data());
    return sig;
}

class ChannelAuthProofTest : public ::testing::Test {
protected:
    nettest::TestRuntime rt;
    identity::DeviceIdentity host_identity = make_identity();
    identity::DeviceIdentity client_identity = rfc_identity("client-device-1");
};

TEST_F(ChannelAuthProofTest, ProofVerifiesAtTheOtherEndOfItsConnectionOnlyForTheClaimedDevice) {
    const LanPair pair = connect_pair(rt, host_identity);
    const auto client_binding = channel_binding(pair.client);
    const auto host_binding = channel_binding(pair.host);
    ASSERT_TRUE(client_binding && host_binding);
    EXPECT_EQ(*client_binding, *host_binding);

    const auto proof = create_channel_auth_proof(client_identity, pair.client);
    // 64 hex digits of the key, the colon, and 128 hex digits for the 64-byte signature make 193.
    // The first 65 characters are therefore the key with its colon, and substr(65) is the
    // signature wherever it is used below.
    ASSERT_EQ(proof.size(), 193u);
    EXPECT_EQ(proof.substr(0, 65), std::string(kRfcPublic) + ":");
    EXPECT_EQ(verify_channel_auth_proof(proof, "client-device-1", pair.host), std::string(kRfcPublic));
    // Either end can check it: the binding is the same on both.
    EXPECT_EQ(verify_channel_auth_proof(proof, "client-device-1", pair.client), std::string(kRfcPublic));

    // The device id is part of the signed message, so a proof made for one id fails under another,
    // including the empty one.
    EXPECT_EQ(verify_channel_auth_proof(proof, "client-device-2", pair.host), std::nullopt);
    EXPECT_EQ(verify_channel_auth_proof(proof, "", pair.host), std::nullopt);

    // The host's proof goes the other way with the host's own key.
    const auto host_proof = create_channel_auth_proof(host_identity, pair.host);
    EXPECT_EQ(verify_channel_auth_proof(host_proof, host_identity.device_id, pair.client),
              identity::public_key_text(host_identity.endpoint_public_key()));
}

TEST_F(ChannelAuthProofTest, ProofCopiedFromAnotherConnectionDoesNotVerify) {
    // Two connections between the same two devices.
    const LanPair first = connect_pair(rt, host_identity);
    const LanPair second = connect_pair(rt, host_identity);
    const auto first_binding = channel_binding(first.host);
    const auto second_binding = channel_binding(second.host);
    ASSERT_TRUE(first_binding && second_binding);
    // The identities are the same on both connections, so the difference comes from the connection
    // alone. It is what makes the proof useless on the second one.
    EXPECT_NE(*first_binding, *second_binding);

    const auto proof = create_channel_auth_proof(client_identity, first.client);
    ASSERT_TRUE(verify_channel_auth_proof(proof, client_identity.device_id, first.host));
    EXPECT_EQ(verify_channel_auth_proof(proof, client_identity.device_id, second.host), std::nullopt);
    EXPECT_EQ(verify_channel_auth_proof(proof, client_identity.device_id, second.client), std::nullopt);
}

TEST_F(ChannelAuthProofTest, SignatureIsDeterministicRfc8032OverPrefixBindingAndDeviceId) {
    const LanPair pair = connect_pair(rt, host_identity);
    const auto binding = *channel_binding(pair.client);
    for (const std::string device_id : {"client-device-1", ""}) {
        const auto proof = create_channel_auth_proof(rfc_identity(device_id), pair.client);
        // Ed25519 takes no random input when signing, so a second proof over the same key, binding
        // and id must be identical. That also allows the exact comparison with nettle's signature
        // below.
        EXPECT_EQ(proof, create_channel_auth_proof(rfc_identity(device_id), pair.client));

        identity::Bytes message(kChannelProofPrefix.begin(), kChannelProofPrefix.end());
        message.insert(message.end(), binding.begin(), binding.end());
        // With "client-device-1", 15 bytes long, the message has 59 bytes.
        message.insert(message.end(), device_id.begin(), device_id.end());
        // An empty device id signs exactly the prefix and the exporter output.
        EXPECT_EQ(message.size(), 44u + device_id.size());
        EXPECT_EQ(proof, std::string(kRfcPublic) + ":" + identity::to_hex(nettle_sign(message))) << device_id;
    }
}

TEST_F(ChannelAuthProofTest, KeyAndSignatureTextForms) {
    const LanPair pair = connect_pair(rt, host_identity);
    const auto proof = create_channel_auth_proof(client_identity, pair.client);
    const std::string key_hex(kRfcPublic);
    const std::string sig_hex = proof.substr(65);
    const std::string key_b32 = base32(*identity::from_hex(key_hex));
    ASSERT_EQ(key_b32.size(), 52u);
    std::string lower_b32 = key_b32;
    std::transform(lower_b32.begin(), lower_b32.end(), lower_b32.begin(),
                   [](unsigned char c) { return std::tolower(c); });

    struct Case {
        const char* what;
        std::string proof;
        bool verifies;
    };
    // Base32 keys are read in either case, but a hex key only in lower case, while the signature's
    // hex may be upper case. The length cases sit next to the valid sizes: 51 base32 symbols carry
    // 255 bits, one too few for a key, and 126 or 130 hex digits make 63 or 65 bytes instead of
    // 64. 127 digits don't make whole bytes.
    const Case cases[] = {
        {"as created", key_hex + ":" + sig_hex, true},
        {"key in upper-case base32", key_b32 + ":" + sig_hex, true},
        {"key in lower-case base32", lower_b32 + ":" + sig_hex, true},
        {"key in mixed-case base32", lower_b32.substr(0, 26) + key_b32.substr(26) + ":" + sig_hex, true},
        {"signature in upper-case hex", key_hex + ":" + upper(sig_hex), true},
        {"key in upper-case hex", upper(key_hex) + ":" + sig_hex, false},
        {"key base32 padded", key_b32 + "====" + ":" + sig_hex, false},
        {"key base32 one symbol short", key_b32.substr(0, 51) + ":" + sig_hex, false},
        {"signature of 126 digits", key_hex + ":" + sig_hex.substr(0, 126), false},
        {"signature of 130 digits", key_hex + ":" + sig_hex + "00", false},
        {"signature of 127 digits", key_hex + ":" + sig_hex.substr(0, 127), false},
        {"second colon", key_hex + ":" + sig_hex.substr(0, 64) + ":" + sig_hex.substr(64), false},
        {"no colon (bare key)", key_hex, false},
        {"key and colon only", key_hex + ":", false},
        {"empty", "", false},
        {"signature of another device", key_hex + ":" + create_channel_auth_proof(host_identity, pair.client).substr(65),
         false},
    };
    // The device id and the connection are right in each case, so the outcome depends on the
    // proof's text alone.
    for (const auto& c : cases) {
        const auto verified = verify_channel_auth_proof(c.proof, client_identity.device_id, pair.host);
        EXPECT_EQ(verified.has_value(), c.verifies) << c.what;
        // Whatever form the proof used, the answer is the 64-digit lowercase key.
        if (verified) {
            EXPECT_EQ(*verified, key_hex) << c.what;
        }
    }
}

TEST_F(ChannelAuthProofTest, SmallOrderAndNonCanonicalKeysNeverVerify) {
    const LanPair pair = connect_pair(rt, host_identity);
    const auto binding = *channel_binding(pair.host);
    // Points of order 1, 2, 4 and 8, and the order-4 point with y written as p (non-canonical).
    const std::string weak_keys[] = {
        "0100000000000000000000000000000000000000000000000000000000000000",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0000000000000000000000000000000000000000000000000000000000000080",
        "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    };
    // R = the neutral element and S = 0: with the order-1 key this satisfies sB = R + hA for
    // every message, so only the strict check stops it.
    const std::string neutral_sig = "01" + std::string(62, '0') + std::string(64, '0');
    for (const auto& key : weak_keys) {
        // They are points of the curve, so they read as keys...
        EXPECT_TRUE(identity::parse_public_key_text(key)) << key;
        // ...but no signature made with them holds.
        EXPECT_EQ(verify_channel_proof(key + ":" + neutral_sig, "d", binding), std::nullopt) << key;
        EXPECT_EQ(verify_channel_auth_proof(key + ":" + neutral_sig, "d", pair.host), std::nullopt) << key;
    }
    // y = 2 gives no point: not a key at all.
    EXPECT_FALSE(identity::parse_public_key_text("0200000000000000000000000000000000000000000000000000000000000000"));
}

TEST_F(ChannelAuthProofTest, ProofWithoutABindingIsTheBareKeyAndFailsOnALanConnection) {
    const LanPair pair = connect_pair(rt, host_identity);
    // Without a binding there is nothing to sign, so the text has no colon and no signature. On a
    // connection that does have a binding, such a proof claims a key without showing possession of
    // it, and it must be refused.
    const auto bare = sign_channel_proof(client_identity.p2p_secret, client_identity.device_id, std::nullopt);
    EXPECT_EQ(bare, kRfcPublic);
    EXPECT_EQ(verify_channel_auth_proof(bare, client_identity.device_id, pair.host), std::nullopt);
}

TEST_F(ChannelAuthProofTest, NoSecretReachesTheLog) {
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    auto logger = std::make_shared<spdlog::logger>("quorvi", sink);
    // Trace level lets every message through, so a secret logged only at the most detailed level
    // would be caught too.
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);

    const LanPair pair = connect_pair(rt, host_identity);
    const auto binding = *channel_binding(pair.client);
    const auto proof = create_channel_auth_proof(client_identity, pair.client);
    // These calls go through a valid proof, a wrong device id, a truncated signature and text that
    // isn't a proof, because failure paths are where input tends to be logged. Their results are
    // not needed here.
    verify_channel_auth_proof(proof, client_identity.device_id, pair.host);
    verify_channel_auth_proof(proof, "someone else", pair.host);
    verify_channel_auth_proof(proof.substr(0, 150), client_identity.device_id, pair.host);
    verify_channel_auth_proof("garbage", client_identity.device_id, pair.host);
    // Closing the connection first takes the later create and verify calls through their handling
    // of a closed connection.
    pair.host.connection().close(0, "done");
    create_channel_auth_proof(host_identity, pair.host);
    verify_channel_auth_proof(proof, client_identity.device_id, pair.host);
    // The registry would otherwise keep the logger, whose sink refers to the local `captured`,
    // after this test has returned.
    spdlog::drop("quorvi");

    const std::string log = captured.str();
    // Searches for both private keys, the binding and the signature in lower-case hex, and below
    // in upper case as well. The public key is left out because it is no secret.
    for (const auto& secret : {identity::to_hex(client_identity.p2p_secret.secret_bytes()),
                               identity::to_hex(host_identity.p2p_secret.secret_bytes()), identity::to_hex(binding),
                               proof.substr(65)}) {
        EXPECT_EQ(log.find(secret), std::string::npos);
        EXPECT_EQ(log.find(upper(secret)), std::string::npos);
    }
}

}  // namespace
}  // namespace quorvi::handshake
