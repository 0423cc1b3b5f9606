/*
 * Checks the JSON forms of discovered peers, trusted peers, the WAN configuration and the identity
 * snapshot, along with small helpers on the peer models. The inputs are put together from text
 * fragments, so a test can add, drop or replace one part and leave the rest valid. Decoding is all
 * or nothing: one bad element fails its list, and a bad part fails the snapshot around it. The
 * last tests encode models and decode them again, expecting equal values.
 */
#include "app/bridge/models/IdentityModels.hpp"

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

// Left without its closing brace so that peer() can add optional keys; it is not valid JSON by
// itself.
const char* const kPeer =
    R"({"device_id":"d1","device_name":"Mac","os":"macos","addresses":["fe80::1","192.168.1.20"],"port":39481,)"
    R"("protocol_version":3)";

// The added text must be empty or start with a comma: peer("") gives just the required keys, and a
// device_code fragment goes in before the closing brace.
std::string peer(const std::string& more) { return std::string(kPeer) + more + "}"; }

// Covers both ways to be absent at once: device_code is null and endpoint_id is missing.
TEST(DiscoveredPeerTest, OptionalKeysMissingOrNullAreAbsent) {
    const auto peers = decodeDiscoveredPeers("[" + peer(R"(,"device_code":null)") + "]");
    ASSERT_TRUE(peers);
    // Stops the test here if the size is wrong, since the next lines index the first element.
    ASSERT_EQ(peers->size(), 1u);
    EXPECT_FALSE((*peers)[0].device_code);
    EXPECT_FALSE((*peers)[0].endpoint_id);
    const auto withCode = decodeDiscoveredPeers("[" + peer(R"(,"device_code":"123456789","endpoint_id":"e")") + "]");
    ASSERT_TRUE(withCode);
    EXPECT_EQ((*withCode)[0].device_code, "123456789");
    EXPECT_EQ((*withCode)[0].endpoint_id, "e");
}

struct PeerListCase {
    const char* name;
    std::string json;
    bool decodes;
};

class PeerListDecodeTest : public ::testing::TestWithParam<PeerListCase> {};

// The decoder returns no list at all when an element is bad, so a caller never gets a partial one.
TEST_P(PeerListDecodeTest, OneBadElementFailsTheList) {
    EXPECT_EQ(decodeDiscoveredPeers(GetParam().json).has_value(), GetParam().decodes) << GetParam().json;
}

// In ElementWithoutPort a valid first peer does not save the list. 65536 is one more than a 16-bit
// port can hold. A null is refused for a required key such as os, though it is accepted for an
// optional one, and a single peer outside a list is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerListDecodeTest,
    ::testing::Values(
        PeerListCase{"Empty", "[]", true}, PeerListCase{"Two", "[" + peer("") + "," + peer("") + "]", true},
        PeerListCase{"ElementWithoutPort",
                     "[" + peer("") + R"(,{"device_id":"d","device_name":"n","os":"macos","addresses":[],)"
                                      R"("protocol_version":3}])",
                     false},
        PeerListCase{"PortBeyondU16", R"([{"device_id":"d","device_name":"n","os":"macos","addresses":[],)"
                                      R"("port":65536,"protocol_version":3}])",
                     false},
        PeerListCase{"AddressNotAString", R"([{"device_id":"d","device_name":"n","os":"macos","addresses":[1],)"
                                          R"("port":1,"protocol_version":3}])",
                     false},
        PeerListCase{"NullRequired", R"([{"device_id":"d","device_name":"n","os":null,"addresses":[],)"
                                     R"("port":1,"protocol_version":3}])",
                     false},
        PeerListCase{"NotAList", peer(""), false}),
    [](const auto& info) { return std::string(info.param.name); });

struct PreferredCase {
    const char* name;
    std::vector<std::string> addresses;
    std::optional<std::string> preferred;
};

class PreferredIPTest : public ::testing::TestWithParam<PreferredCase> {};

TEST_P(PreferredIPTest, FirstIPv4ElseFirstElseNone) {
    DiscoveredPeer p;
    p.addresses = GetParam().addresses;
    EXPECT_EQ(p.preferredIP(), GetParam().preferred);
}

// A peer without addresses has none to dial: never this machine's loopback address.
INSTANTIATE_TEST_SUITE_P(Cases, PreferredIPTest,
                         ::testing::Values(PreferredCase{"V6ThenV4", {"fe80::1", "192.168.1.20"}, "192.168.1.20"},
                                           PreferredCase{"V6Only", {"fe80::1"}, "fe80::1"},
                                           PreferredCase{"FirstOfTwoV4", {"10.0.0.2", "10.0.0.3"}, "10.0.0.2"},
                                           PreferredCase{"NoAddress", {}, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiscoveredPeerTest, AddressOrderMatters) {
    DiscoveredPeer a;
    a.addresses = {"10.0.0.1", "10.0.0.2"};
    DiscoveredPeer b = a;
    EXPECT_EQ(a, b);
    std::swap(b.addresses[0], b.addresses[1]);
    EXPECT_NE(a, b);
}

TEST(TrustedPeerModelTest, FormatsOnlyNineCharacterCodes) {
    TrustedPeerModel peerModel;
    // Nine characters are split into three groups of three. Lengths of 0, 8 and 10 come back
    // unchanged, with no padding or cutting.
    for (const auto& [code, formatted] : std::vector<std::pair<std::string, std::string>>{
             {"123456789", "123 456 789"}, {"12345678", "12345678"}, {"", ""}, {"1234567890", "1234567890"}}) {
        // One model is reused, so formattedCode() must work from the current code on each call and
        // not from a stored result.
        peerModel.device_code = code;
        EXPECT_EQ(peerModel.formattedCode(), formatted) << code;
    }
}

TEST(WanConfigModelTest, TheTokenIsWrittenOnlyWhenPresent) {
    WanConfigModel config{"https://coord.example", "relay1 relay2", std::nullopt, true, false};
    EXPECT_EQ(encodeWanConfig(config),
              R"({"coord_url":"https://coord.example","relay_url":"relay1 relay2","enable_public_fallback":true,)"
              R"("allow_insecure_tls":false})");
    // An empty token is still a present one and is written as "", unlike the absent token above,
    // whose key is left out.
    config.relay_auth_token = "";
    EXPECT_EQ(encodeWanConfig(config),
              R"({"coord_url":"https://coord.example","relay_url":"relay1 relay2","relay_auth_token":"",)"
              R"("enable_public_fallback":true,"allow_insecure_tls":false})");
    // The empty token must also read back as empty and not as absent, or the two models would
    // differ.
    EXPECT_EQ(decodeWanConfig(*encodeWanConfig(config)), config);
}

// A complete object, unlike kPeer, so it can be placed in a list as it stands.
const char* const kTrusted =
    R"({"device_id":"p","device_name":"n","cert_fingerprint":"f","endpoint_id":"e","device_code":"123456789",)"
    R"("last_relay_url":"","last_ticket":"","last_connected_ms":0,"allow_inbound":true})";

// Both arguments are inserted as raw JSON, not as quoted strings, which lets a test pass null or a
// broken object in their place.
std::string snapshot(const std::string& wan, const std::string& peers) {
    return R"({"device_id":"d","device_name":"n","device_code":"c","formatted_code":"f","endpoint_id":"e",)"
           R"("host_ticket":"","coord_status":"s","wan_config":)" +
           wan + R"(,"trusted_peers":)" + peers + "}";
}

// The token is null here, which decodes as absent; the other keys are required.
const char* const kWan =
    R"({"coord_url":"u","relay_url":"","relay_auth_token":null,"enable_public_fallback":true,"allow_insecure_tls":false})";

TEST(IdentitySnapshotModelTest, DecodesWithTrustedPeers) {
    const auto decoded = decodeIdentitySnapshot(snapshot(kWan, std::string("[") + kTrusted + "]"));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->trusted_peers.size(), 1u);
    EXPECT_EQ(decoded->trusted_peers[0].last_connected_ms, 0u);
    EXPECT_FALSE(decoded->wan_config.relay_auth_token);
}

TEST(IdentitySnapshotModelTest, AWanConfigWithoutAKeyFailsTheWhole) {
    // The configuration lacks allow_insecure_tls, and that alone must fail the snapshot.
    EXPECT_FALSE(decodeIdentitySnapshot(
        snapshot(R"({"coord_url":"u","relay_url":"","enable_public_fallback":true})", "[]")));
    EXPECT_FALSE(decodeIdentitySnapshot(snapshot(kWan, R"([{"device_id":"p"}])")));
    EXPECT_FALSE(decodeIdentitySnapshot(snapshot(kWan, "null")));
    // The same frame with valid parts decodes, which shows that the failures above come from the
    // replaced part and not from the frame.
    EXPECT_TRUE(decodeIdentitySnapshot(snapshot(kWan, "[]")));
}

// The encoders write what the decoders read back as the same models, at the edges of each field's
// range, with and without the optional keys, and with text that is not ASCII.
TEST(PeerListEncodeTest, DiscoveredPeersReadBackAsWritten) {
    // 65535 and 4294967295 are the largest values of their 16-bit and 32-bit fields. The quotes
    // and the newline in the first name need escaping. The third peer has an empty device code and
    // the second has none, and the two must stay distinct after reading back.
    const std::vector<DiscoveredPeer> peers = {
        {"d1", "Büro \"Mac\"\n", "macos", {"fe80::1", "192.168.1.20"}, 65535, 4294967295u, "123456789", "e1"},
        {"d2", "", "linux", {}, 0, 0, std::nullopt, std::nullopt},
        {"d3", "n", "linux", {"10.0.0.1"}, 1, 1, "", std::nullopt},
    };
    const auto text = encodeDiscoveredPeers(peers);
    ASSERT_TRUE(text);
    EXPECT_EQ(decodeDiscoveredPeers(*text), peers);
    // A plain search is enough because none of the texts above contains the word null.
    EXPECT_EQ(text->find("null"), std::string::npos) << "an absent optional key is left out: " << *text;
    EXPECT_EQ(encodeDiscoveredPeers({}), "[]");
}

TEST(PeerListEncodeTest, TrustedPeersReadBackAsWritten) {
    // The first time is the largest 64-bit unsigned value, which would lose digits if it passed
    // through a double.
    const std::vector<TrustedPeerModel> peers = {
        {"p", "名前", "ab:cd", "e", "123456789", "relay.example:443", "ticket", 18446744073709551615ull},
        {"q", "", "", "", "", "", "", 0},
    };
    const auto text = encodeTrustedPeers(peers);
    ASSERT_TRUE(text);
    EXPECT_EQ(decodeTrustedPeers(*text), peers);
    // Reading hand-written text as well shows that the decoder accepts these key names, not merely
    // that it agrees with the encoder.
    EXPECT_EQ(decodeTrustedPeers(std::string("[") + kTrusted + "]")->at(0).device_code, "123456789");
    EXPECT_FALSE(decodeTrustedPeers(R"([{"device_id":"p"}])"));
    // A single object without the list brackets is refused.
    EXPECT_FALSE(decodeTrustedPeers(kTrusted));
}

}  // namespace
}  // namespace quorvi::app
