#include "core/discovery/DiscoveredPeer.hpp"
#include "core/discovery/DiscoveryService.hpp"
#include "core/discovery/LanAddressOrder.hpp"
#include "core/discovery/PeerTable.hpp"

#include <gtest/gtest.h>

namespace quorvi::discovery {
namespace {

namespace ip = boost::asio::ip;

ResolvedService resolved(std::vector<std::string> txt, std::vector<const char*> addrs = {"10.0.0.5"}) {
    ResolvedService s;
    s.full_name = "quorvi-1a2b3c4d._quorvi._udp.local.";
    s.host = "quorvi-1a2b3c4d.local.";
    s.port = 4433;
    for (const char* a : addrs) s.addresses.push_back(ip::make_address(a));
    s.txt = std::move(txt);
    return s;
}

TEST(DiscoveredPeerTest, JsonHasTheEightKeysInOrder) {
    const auto p = peer_from_service(
        resolved({"v=1", "id=1a2b3c4d-9", "name=Büro \"1\"", "os=macos", "code=123456789", "pk=ab12"},
                 {"fe80::1", "10.0.0.5"}),
        std::nullopt, {});
    ASSERT_TRUE(p);
    EXPECT_EQ(to_json(*p),
              R"({"device_id":"1a2b3c4d-9","device_name":"Büro \"1\"","os":"macos","addresses":["10.0.0.5","fe80::1"],)"
              R"("port":4433,"protocol_version":1,"device_code":"123456789","endpoint_id":"ab12"})");
}

TEST(DiscoveredPeerTest, MissingValuesTakeTheirDefaults) {
    const auto p = peer_from_service(resolved({"id=x"}, {"127.0.0.1", "::1"}), std::nullopt, {});
    ASSERT_TRUE(p);
    EXPECT_EQ(to_json(*p), R"({"device_id":"x","device_name":"quorvi-1a2b3c4d._quorvi._udp.local.","os":"unknown",)"
                           R"("addresses":[],"port":4433,"protocol_version":1,"device_code":"","endpoint_id":""})");
}

TEST(DiscoveredPeerTest, UntrustedTxtValues) {
    // No id, an empty id or our own id: never listed.
    EXPECT_FALSE(peer_from_service(resolved({"name=x"}), std::nullopt, {}));
    EXPECT_FALSE(peer_from_service(resolved({"id="}), std::nullopt, {}));
    EXPECT_FALSE(peer_from_service(resolved({"id=me"}), std::string("me"), {}));
    EXPECT_FALSE(peer_from_service(resolved({"id=\xff\xfe"}), std::nullopt, {}));
    // Values that are not UTF-8 count as absent; keys match without letter case, the first wins.
    const auto p = peer_from_service(resolved({"ID=a", "id=b", "name=\xc3\x28", "OS=linux", "code"}), std::nullopt, {});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->device_id, "a");
    EXPECT_EQ(p->device_name, "quorvi-1a2b3c4d._quorvi._udp.local.");
    EXPECT_EQ(p->os, "linux");
    EXPECT_EQ(p->device_code, "");
}

TEST(DiscoveredPeerTest, ProtocolVersion) {
    const std::vector<std::pair<std::optional<std::string_view>, std::uint32_t>> cases = {
        {std::nullopt, 1}, {"1", 1}, {"+2", 2}, {"-1", 1}, {"x", 1}, {"", 1}, {"+", 1}, {"++2", 1},
        {"4294967295", 4294967295u}, {"4294967296", 1}, {"7 ", 1}, {"007", 7}};
    for (const auto& [text, v] : cases) EXPECT_EQ(parse_protocol_version(text), v) << text.value_or("<none>");
}

TEST(LanAddressOrderTest, OwnSubnetFirstThenPrivateRangesThenTheRest) {
    std::vector<ip::address> a;
    for (const char* s : {"fe80::1", "10.0.0.5", "192.168.2.9", "192.168.1.5", "192.168.1.20", "2001:470::1",
                          "169.254.1.1", "100.64.0.1", "172.16.0.1", "198.18.0.1"}) {
        a.push_back(ip::make_address(s));
    }
    prioritize_lan_addresses(a, {ip::make_address_v4("192.168.1.7")});
    std::vector<std::string> texts;
    for (const auto& x : a) texts.push_back(x.to_string());
    EXPECT_EQ(texts, (std::vector<std::string>{"192.168.1.20", "192.168.1.5", "192.168.2.9", "10.0.0.5", "172.16.0.1",
                                               "100.64.0.1", "2001:470::1", "169.254.1.1", "198.18.0.1", "fe80::1"}));
    EXPECT_EQ(lan_addr_rank(ip::make_address("192.168.1.20"), {}), 1);
}

TEST(InstanceNameTest, FirstEightCharactersOfTheId) {
    EXPECT_EQ(instance_name("1a2b3c4d-0000-4000"), "quorvi-1a2b3c4d");
    EXPECT_EQ(instance_name("abc"), "quorvi-abc");
    EXPECT_EQ(instance_name("äöüßéèêëx"), "quorvi-äöüßéèêë");
}

DiscoveredPeer peer(std::string id, std::string code = "", std::string pk = "") {
    DiscoveredPeer p;
    p.device_id = std::move(id);
    p.device_code = std::move(code);
    p.endpoint_id = std::move(pk);
    return p;
}

TEST(PeerTableTest, RemovalDeletesExactlyTheEntryOfThatServiceName) {
    PeerTable t;
    // Two devices whose ids share their first eight characters, and so their instance name.
    t.insert(peer("1a2b3c4d-aaaa"), "quorvi-1a2b3c4d._quorvi._udp.local.");
    t.insert(peer("1a2b3c4d-bbbb"), "quorvi-1a2b3c4d (2)._quorvi._udp.local.");
    t.insert(peer("ffff0000"), "quorvi-ffff0000._quorvi._udp.local.");
    t.remove("quorvi-1a2b3c4d._quorvi._udp.local.");
    const auto left = t.list();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].device_id, "1a2b3c4d-bbbb");
    EXPECT_EQ(left[1].device_id, "ffff0000");
    // A service name that now carries another id leaves one entry.
    t.insert(peer("eeee0000"), "quorvi-ffff0000._quorvi._udp.local.");
    EXPECT_EQ(t.list().size(), 2u);
    EXPECT_FALSE(t.find_by_code_or_id("ffff0000"));
}

TEST(PeerTableTest, TableIsBounded) {
    PeerTable t;
    for (int i = 0; i < 1100; ++i) t.insert(peer("id-" + std::to_string(i)), "name-" + std::to_string(i));
    EXPECT_EQ(t.list().size(), PeerTable::kMaxEntries);
    t.insert(peer("id-0", "123456789"), "name-0");  // a known device is still updated
    EXPECT_TRUE(t.find_by_code_or_id("123456789"));
}

// A device and an announcement claiming its id with another key, under a name of its own or the
// device's own service name: neither replaces the device's entry, the claim is listed marked and
// found only by its own key; the device's next announcement under its name drops a claim made
// under that name.
TEST(PeerTableTest, AnotherKeyForAListedIdIsKeptBesideItAndMarked) {
    const auto real_name = std::string("quorvi-1a2b3c4d._quorvi._udp.local.");
    for (const std::string& forged_name : {std::string("quorvi-evil._quorvi._udp.local."), real_name}) {
        PeerTable t;
        auto real = peer("1a2b3c4d-1111", "123456789", "pk-real");
        real.addresses = {boost::asio::ip::make_address("10.0.0.2")};
        t.insert(real, real_name);
        auto forged = peer("1a2b3c4d-1111", "123456789", "pk-forged");
        forged.addresses = {boost::asio::ip::make_address("10.0.0.66")};
        t.insert(forged, forged_name);
        t.insert(forged, forged_name);  // again: still one marked entry

        const auto listed = t.list();
        ASSERT_EQ(listed.size(), 2u) << forged_name;
        for (const auto& p : listed) EXPECT_EQ(p.key_conflict, p.endpoint_id == "pk-forged") << forged_name;
        for (const char* query : {"1a2b3c4d-1111", "123-456-789", "pk-real"}) {
            const auto found = t.find_by_code_or_id(query);
            ASSERT_TRUE(found) << query;
            EXPECT_EQ(*found, real) << query << ", " << forged_name;
        }
        const auto by_key = t.find_by_code_or_id("pk-forged");
        ASSERT_TRUE(by_key);
        EXPECT_TRUE(by_key->key_conflict);
        EXPECT_EQ(by_key->addresses, forged.addresses);
        EXPECT_NE(to_json(*by_key).find(R"("key_conflict":true})"), std::string::npos) << to_json(*by_key);

        // The device announces again under its own name.
        t.insert(real, real_name);
        EXPECT_EQ(t.list().size(), forged_name == real_name ? 1u : 2u) << forged_name;
        EXPECT_EQ(*t.find_by_code_or_id("1a2b3c4d-1111"), real);
    }
}

// An entry that got its mark keeps it after the device it conflicted with is gone: waiting for
// the device to leave does not make a claim good. A device seen alone is never marked.
TEST(PeerTableTest, AMarkedEntryStaysMarkedAfterTheDeviceLeaves) {
    PeerTable t;
    t.insert(peer("id-1", "", "pk-real"), "real");
    t.insert(peer("id-1", "", "pk-forged"), "evil");
    t.remove("real");
    t.insert(peer("id-1", "", "pk-forged"), "evil");
    ASSERT_EQ(t.list().size(), 1u);
    EXPECT_TRUE(t.list()[0].key_conflict);
    EXPECT_FALSE(t.find_by_code_or_id("id-1"));
    t.remove("evil");
    t.insert(peer("id-1", "", "pk-real"), "real");
    EXPECT_FALSE(t.list()[0].key_conflict);
    EXPECT_TRUE(t.find_by_code_or_id("id-1"));
}

TEST(PeerTableTest, FindByCodeOrId) {
    PeerTable t;
    t.insert(peer("id-1", "123456789", "pk-1"), "a");
    EXPECT_TRUE(t.find_by_code_or_id("123 456-789"));
    EXPECT_TRUE(t.find_by_code_or_id(" 123456789"));
    EXPECT_TRUE(t.find_by_code_or_id("id-1"));
    EXPECT_TRUE(t.find_by_code_or_id("pk-1"));
    EXPECT_FALSE(t.find_by_code_or_id(" id-1"));
    EXPECT_FALSE(t.find_by_code_or_id(" pk-1"));
    EXPECT_FALSE(t.find_by_code_or_id(""));
    EXPECT_FALSE(t.find_by_code_or_id("12345678"));
    t.insert(peer("id-2"), "b");
    EXPECT_FALSE(t.find_by_code_or_id(""));  // an empty endpoint id never matches
}

}  // namespace
}  // namespace quorvi::discovery
