#include "core/identity/DeviceConfig.hpp"
#include "core/identity/DeviceIdentity.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvi::identity {
namespace {

DeviceConfig sample_config() {
    DeviceConfig c;
    c.device_id = "dev-1";
    c.device_name = "Mac \"mini\"";
    c.cert_pem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    c.key_pem = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    c.p2p_secret_hex = std::string(64, 'a');
    c.device_code = "123456789";
    // Written out, not taken from the default, which the test environment points elsewhere.
    c.wan_config.coord_url = "https://coord.quorvi.app";
    c.wan_config.relay_url = "https://relay.example";
    c.trusted_peers["peer-1"] = TrustedPeer{
        .device_id = "peer-1",
        .device_name = "书房",
        .cert_fingerprint = "ab",
        .endpoint_id = "cd",
        .device_code = "987654321",
        .last_relay_url = "",
        .last_ticket = "quorvi://x",
        .last_connected_ms = 1700000000123ULL,
        .allow_inbound = true,
    };
    return c;
}

TEST(DeviceConfigTest, WritesThePrettyFormExactly) {
    const std::string expected = R"({
  "device_id": "dev-1",
  "device_name": "Mac \"mini\"",
  "cert_pem": "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
  "key_pem": "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
  "p2p_secret_hex": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  "device_code": "123456789",
  "wan_config": {
    "coord_url": "https://coord.quorvi.app",
    "relay_url": "https://relay.example",
    "relay_auth_token": "",
    "enable_public_fallback": true,
    "allow_insecure_tls": false
  },
  "trusted_peers": {
    "peer-1": {
      "device_id": "peer-1",
      "device_name": "书房",
      "cert_fingerprint": "ab",
      "endpoint_id": "cd",
      "device_code": "987654321",
      "last_relay_url": "",
      "last_ticket": "quorvi://x",
      "last_connected_ms": 1700000000123,
      "allow_inbound": true
    }
  }
})";
    auto text = serialize_device_config(sample_config());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, expected);
    auto back = parse_device_config(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, sample_config());
}

TEST(DeviceConfigTest, EmptyPeersAreWrittenOnOneLine) {
    DeviceConfig c = sample_config();
    c.trusted_peers.clear();
    auto text = serialize_device_config(c);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->ends_with("\n  \"trusted_peers\": {}\n}")) << *text;
}

TEST(DeviceConfigTest, InvalidUtf8CannotBeWritten) {
    DeviceConfig c = sample_config();
    c.device_name = "bad\xC3";
    auto text = serialize_device_config(c);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind(), QuorviError::Kind::Tls);
}

constexpr std::string_view kHead =
    R"("device_id": "d", "device_name": "n", "cert_pem": "c", "key_pem": "k")";

std::string file_with(std::string_view rest) {
    return "{" + std::string(kHead) + (rest.empty() ? "" : ", ") + std::string(rest) + "}";
}

TEST(DeviceConfigTest, ReadingRules) {
    struct Case {
        std::string name;
        std::string text;
        bool readable;
    };
    const std::string peer = R"({"device_id": "p", "device_name": "q"})";
    const std::vector<Case> cases = {
        {"minimal", file_with(""), true},
        {"empty file", "", false},
        {"not JSON", "identity", false},
        {"array", "[]", false},
        {"null document", "null", false},
        {"truncated", file_with("").substr(0, 30), false},
        {"missing device_id",
         R"({"device_name": "n", "cert_pem": "c", "key_pem": "k"})", false},
        {"missing key_pem", R"({"device_id": "d", "device_name": "n", "cert_pem": "c"})",
         false},
        {"device_id null", R"({"device_id": null, "device_name": "n", "cert_pem": "c",
                              "key_pem": "k"})",
         false},
        {"device_id number", R"({"device_id": 5, "device_name": "n", "cert_pem": "c",
                                "key_pem": "k"})",
         false},
        {"duplicate device_id", file_with(R"("device_id": "e")"), false},
        {"duplicate wan member", file_with(R"("wan_config": {"relay_url": "a", "relay_url": "b"})"),
         false},
        {"duplicate wan_config", file_with(R"("wan_config": {}, "wan_config": {})"), false},
        {"duplicate peer member",
         file_with(R"("trusted_peers": {"p": {"device_id": "p", "device_id": "p", "device_name": "q"}})"),
         false},
        {"unknown members ignored, also repeated",
         file_with(R"("extra": 1, "extra": {"a": [1, {"b": 2, "b": 3}]}, "wan_config": {"x": null, "x": 1})"),
         true},
        {"p2p_secret_hex null", file_with(R"("p2p_secret_hex": null)"), false},
        {"device_code number", file_with(R"("device_code": 123456789)"), false},
        {"wan_config null", file_with(R"("wan_config": null)"), false},
        {"relay_auth_token null", file_with(R"("wan_config": {"relay_auth_token": null})"), true},
        {"relay_url null", file_with(R"("wan_config": {"relay_url": null})"), false},
        {"flag as string", file_with(R"("wan_config": {"allow_insecure_tls": "true"})"), false},
        {"trusted_peers array", file_with(R"("trusted_peers": [])"), false},
        {"trusted_peers null", file_with(R"("trusted_peers": null)"), false},
        {"peer minimal", file_with(R"("trusted_peers": {"p": )" + peer + "}"), true},
        {"peer without name",
         file_with(R"("trusted_peers": {"p": {"device_id": "p"}})"), false},
        {"peer null", file_with(R"("trusted_peers": {"p": null})"), false},
        {"negative time",
         file_with(R"("trusted_peers": {"p": {"device_id": "p", "device_name": "q", "last_connected_ms": -1}})"),
         false},
        {"fractional time",
         file_with(R"("trusted_peers": {"p": {"device_id": "p", "device_name": "q", "last_connected_ms": 1.5}})"),
         false},
        {"time too large",
         file_with(R"("trusted_peers": {"p": {"device_id": "p", "device_name": "q", "last_connected_ms": 18446744073709551616}})"),
         false},
        {"largest time",
         file_with(R"("trusted_peers": {"p": {"device_id": "p", "device_name": "q", "last_connected_ms": 18446744073709551615}})"),
         true},
        {"number beyond double range, unknown member", file_with(R"("extra": 1e400)"), false},
        {"time beyond double range",
         file_with(R"("trusted_peers": {"p": {"device_id": "p", "device_name": "q", "last_connected_ms": -1e400}})"),
         false},
        {"inbound as number",
         file_with(R"("trusted_peers": {"p": {"device_id": "p", "device_name": "q", "allow_inbound": 1}})"),
         false},
        // A repeated device id keeps the later entry, but the earlier one is still checked.
        {"replaced peer entry of the wrong type",
         file_with(R"("trusted_peers": {"p": {"device_id": 5, "device_name": "q"}, "p": )" + peer + "}"),
         false},
        {"replaced peer entry null", file_with(R"("trusted_peers": {"p": null, "p": )" + peer + "}"),
         false},
        {"replaced peer entry an array",
         file_with(R"("trusted_peers": {"p": [], "p": )" + peer + "}"), false},
        {"replaced peer entry with a negative time",
         file_with(R"("trusted_peers": {"p": {"device_id": "p", "device_name": "q", "last_connected_ms": -1}, "p": )" +
                   peer + "}"),
         false},
        {"replaced peer entry missing its name",
         file_with(R"("trusted_peers": {"p": {"device_id": "p"}, "p": )" + peer + "}"), false},
        {"invalid UTF-8 in a string", file_with("\"device_code\": \"\xFF\""), false},
        {"trailing garbage", file_with("") + "x", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_device_config(c.text);
        EXPECT_EQ(parsed.has_value(), c.readable)
            << c.name << (parsed ? "" : ": " + parsed.error());
    }
}

TEST(DeviceConfigTest, DefaultsOfMissingMembers) {
    auto c = parse_device_config(file_with(
        R"("wan_config": {}, "trusted_peers": {"k": {"device_id": "p", "device_name": "q"}})"));
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->p2p_secret_hex, "");
    EXPECT_EQ(c->device_code, "");
    EXPECT_EQ(c->wan_config, WanConfig{});
    EXPECT_EQ(c->wan_config.coord_url, default_coord_url());
    EXPECT_TRUE(c->wan_config.enable_public_fallback);
    EXPECT_FALSE(c->wan_config.allow_insecure_tls);
    // The map key and the record's own id are read independently.
    ASSERT_EQ(c->trusted_peers.count("k"), 1u);
    const TrustedPeer& p = c->trusted_peers.at("k");
    EXPECT_EQ(p.device_id, "p");
    EXPECT_EQ(p.last_connected_ms, 0u);
    EXPECT_FALSE(p.allow_inbound);
    EXPECT_EQ(p.cert_fingerprint, "");
}

TEST(DeviceConfigTest, RepeatedPeerKeepsTheLaterEntry) {
    auto c = parse_device_config(file_with(
        R"("trusted_peers": {"p": {"device_id": "p", "device_name": "first"},
                             "o": {"device_id": "o", "device_name": "other"},
                             "p": {"device_id": "p", "device_name": "second", "last_connected_ms": 7}})"));
    ASSERT_TRUE(c) << c.error();
    ASSERT_EQ(c->trusted_peers.size(), 2u);
    EXPECT_EQ(c->trusted_peers.at("p").device_name, "second");
    EXPECT_EQ(c->trusted_peers.at("p").last_connected_ms, 7u);
}

TEST(DeviceConfigTest, ErrorTextDoesNotQuoteTheFile) {
    const std::string secret = "-----BEGIN PRIVATE KEY-----\nTOPSECRETKEYMATERIAL";
    auto c = parse_device_config(R"({"device_id": "d", "key_pem": ")" + secret + "\xFF\"}");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().find("TOPSECRET"), std::string::npos) << c.error();

    auto overflow = parse_device_config(file_with(R"("extra": 987654321e400)"));
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error().find("987654321"), std::string::npos) << overflow.error();
}

// The test environment points QUORVI_COORD_URL at a closed local port; the variable replaces the
// built-in address only when it holds something.
TEST(DeviceConfigTest, CoordUrlVariableReplacesTheBuiltInDefault) {
    const char* before = std::getenv(kCoordUrlVariable);
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    setenv(kCoordUrlVariable, "https://127.0.0.1:1", 1);
    EXPECT_EQ(WanConfig{}.coord_url, "https://127.0.0.1:1");
    auto c = parse_device_config(file_with(R"("wan_config": {})"));
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->wan_config.coord_url, "https://127.0.0.1:1");
    setenv(kCoordUrlVariable, " \t", 1);
    EXPECT_EQ(WanConfig{}.coord_url, kDefaultCoordUrl);
    unsetenv(kCoordUrlVariable);
    EXPECT_EQ(default_coord_url(), kDefaultCoordUrl);
    if (saved) setenv(kCoordUrlVariable, saved->c_str(), 1);
}

TEST(DeviceConfigTest, CompactMembers) {
    nlohmann::ordered_json snapshot = nlohmann::ordered_json::object();
    WanConfig wan;
    wan.coord_url = "https://coord.quorvi.app";
    wan.relay_auth_token = "t\"k";
    add_wan_config_member(snapshot, "wan_config", wan);
    add_trusted_peers_member(snapshot, "trusted_peers", {});
    EXPECT_EQ(snapshot.dump(),
              R"({"wan_config":{"coord_url":"https://coord.quorvi.app","relay_url":"",)"
              R"("relay_auth_token":"t\"k","enable_public_fallback":true,)"
              R"("allow_insecure_tls":false},"trusted_peers":[]})");
    TrustedPeer bare;
    bare.device_id = "z";
    bare.device_name = "y";
    const std::vector<TrustedPeer> peers = {sample_config().trusted_peers.at("peer-1"), bare};
    nlohmann::ordered_json list = nlohmann::ordered_json::object();
    add_trusted_peers_member(list, "trusted_peers", peers);
    EXPECT_EQ(list.dump(),
              R"({"trusted_peers":[{"device_id":"peer-1","device_name":"书房",)"
              R"("cert_fingerprint":"ab","endpoint_id":"cd","device_code":"987654321",)"
              R"("last_relay_url":"","last_ticket":"quorvi://x",)"
              R"("last_connected_ms":1700000000123,"allow_inbound":true},)"
              R"({"device_id":"z","device_name":"y","cert_fingerprint":"","endpoint_id":"",)"
              R"("device_code":"","last_relay_url":"","last_ticket":"",)"
              R"("last_connected_ms":0,"allow_inbound":false}]})");
}

}  // namespace
}  // namespace quorvi::identity
