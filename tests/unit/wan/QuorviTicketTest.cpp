// The connection ticket: its text form both ways, the edge cases of reading it, the host's ticket
// from its endpoint's address, and the NAT guess from a ticket's candidates.

#include "core/identity/DeviceIdentity.hpp"
#include "core/identity/Encoding.hpp"
#include "core/wan/QuorviTicket.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include <string>
#include <utility>
#include <vector>

namespace quorvi::wan {
namespace {

namespace ip = boost::asio::ip;
using Endpoint = ip::udp::endpoint;

const std::string kEndpointId(64, 'a');

Endpoint ep(const std::string& ip_text, std::uint16_t port) { return {ip::make_address(ip_text), port}; }

std::string b64(std::string_view json) { return identity::base64url_encode_unpadded(identity::as_bytes(json)); }

QuorviTicket full_ticket() {
    QuorviTicket t;
    t.v = 1;
    t.endpoint_id = kEndpointId;
    t.device_id = "3f2c1d9e-0000-4000-8000-000000000001";
    t.device_name = "书房 Mac \"mini\"";
    t.device_code = "123456789";
    t.relay_urls = {"https://relay.example.test/", "https://r2.example.test:8443/"};
    t.direct_addrs = {ep("2606:4700:0:0:0:0:0:1111", 39482), ep("8.8.8.8", 40001), ep("192.168.1.5", 39482)};
    t.lan_quic_port = 39481;
    t.cert_fingerprint = std::string(64, 'f');
    return t;
}

Result<QuorviTicket> decode_json(std::string_view json) { return QuorviTicket::decode("quorvi://" + b64(json)); }

void expect_wan_error(const Result<QuorviTicket>& r, std::string_view prefix, std::string_view input) {
    ASSERT_FALSE(r) << input;
    EXPECT_EQ(r.error().kind(), QuorviError::Kind::Wan) << input;
    EXPECT_TRUE(r.error().detail().starts_with(prefix)) << input << " -> " << r.error().detail();
}

TEST(QuorviTicketTest, EncodeThenDecodeGivesAnEqualTicket) {
    const auto ticket = full_ticket();
    const auto text = ticket.encode();
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_TRUE(text->starts_with("quorvi://"));
    EXPECT_EQ(text->find_first_of("+/=", 9), std::string::npos);
    const auto back = QuorviTicket::decode(*text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, ticket);
}

TEST(QuorviTicketTest, WritesCompactJsonInKeyOrderAndLeavesOutAnEmptyFingerprint) {
    auto ticket = full_ticket();
    ticket.cert_fingerprint.clear();
    const auto text = ticket.encode();
    ASSERT_TRUE(text);
    const auto json = identity::base64url_decode_unpadded(std::string_view(*text).substr(9));
    ASSERT_TRUE(json);
    EXPECT_EQ(std::string(json->begin(), json->end()),
              R"({"v":1,"endpoint_id":")" + kEndpointId +
                  R"(","device_id":"3f2c1d9e-0000-4000-8000-000000000001","device_name":"书房 Mac \"mini\"",)"
                  R"("device_code":"123456789","relay_urls":["https://relay.example.test/","https://r2.example.test:8443/"],)"
                  R"("direct_addrs":["[2606:4700::1111]:39482","8.8.8.8:40001","192.168.1.5:39482"],"lan_quic_port":39481})");
    const auto back = QuorviTicket::decode(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cert_fingerprint, "");
}

TEST(QuorviTicketTest, SocketAddressesUseRfc5952AndDropTheZone) {
    QuorviTicket t;
    t.endpoint_id = kEndpointId;
    auto zoned = ep("fe80::1", 7);
    auto v6 = zoned.address().to_v6();
    v6.scope_id(3);
    zoned.address(v6);
    t.direct_addrs = {ep("2001:DB8:0:0:1:0:0:1", 1), ep("2001:db8:0:1:1:1:1:1", 2), ep("::ffff:1.2.3.4", 3), zoned,
                      ep("0.0.0.0", 0), ep("255.255.255.255", 65535)};
    const auto text = t.encode();
    ASSERT_TRUE(text);
    const auto json = identity::base64url_decode_unpadded(std::string_view(*text).substr(9));
    const std::string s(json->begin(), json->end());
    EXPECT_NE(s.find(R"(["[2001:db8::1:0:0:1]:1","[2001:db8:0:1:1:1:1:1]:2","[::ffff:1.2.3.4]:3","[fe80::1]:7",)"
                     R"("0.0.0.0:0","255.255.255.255:65535"])"),
              std::string::npos)
        << s;
}

TEST(QuorviTicketTest, TextAroundTheStringAndBareBase64Decode) {
    const auto ticket = full_ticket();
    const std::string base = ticket.encode()->substr(9);
    for (const std::string& text : {"quorvi://" + base, "  quorvi://" + base + "\n", "quorvi://\r\n " + base + " \t",
                                    base, "\u3000" + base + "\u00a0", "\nquorvi://" + base}) {
        const auto r = QuorviTicket::decode(text);
        ASSERT_TRUE(r) << text << ": " << r.error().to_string();
        EXPECT_EQ(*r, ticket);
    }
}

TEST(QuorviTicketTest, MalformedBase64IsRefused) {
    const std::string base = b64(R"({"v":1,"endpoint_id":"x"})");  // padded Base64 would end in "=="
    ASSERT_TRUE(decode_json(R"({"v":1,"endpoint_id":"x"})"));
    ASSERT_EQ(base.size() % 4, 2u);
    std::string trailing_bits = base;
    trailing_bits.back() = static_cast<char>(trailing_bits.back() + 1);  // bits below the last byte set
    std::string standard = b64(R"({"v":1,"endpoint_id":"??>"})");
    ASSERT_NE(standard.find_first_of("-_"), std::string::npos);
    for (auto& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
    const std::vector<std::string> cases = {
        "QUORVI://" + base,   // the prefix is case sensitive: its colon is no Base64 symbol
        "Quorvi://" + base,
        "quorvi://" + base + "==",
        "quorvi://" + base + "=",
        "quorvi://" + standard,
        "quorvi://" + trailing_bits,
        "quorvi://" + base.substr(0, 20) + " " + base.substr(20),
        "quorvi://" + base.substr(0, base.size() - 1),  // a length no byte count gives
        "quorvi:" + base,
    };
    for (const auto& text : cases) expect_wan_error(QuorviTicket::decode(text), "invalid ticket base64: ", text);
}

TEST(QuorviTicketTest, PayloadRules) {
    const std::string id = R"("endpoint_id":")" + kEndpointId + R"(")";
    // Version 2 is kept; unknown keys are ignored; key order is free.
    const auto v2 = decode_json(R"({"lan_quic_port":65535,"future":{"x":[1,null]},"v":2,)" + id + "}");
    ASSERT_TRUE(v2) << v2.error().to_string();
    EXPECT_EQ(v2->v, 2u);
    EXPECT_EQ(v2->lan_quic_port, 65535);
    const auto minimal = decode_json(R"({"v":4294967295,)" + id + "}");
    ASSERT_TRUE(minimal) << minimal.error().to_string();
    QuorviTicket expected;
    expected.v = 4294967295u;
    expected.endpoint_id = kEndpointId;
    expected.lan_quic_port = 0;
    EXPECT_EQ(*minimal, expected);

    const std::vector<std::string> refused = {
        "{" + id + "}",
        R"({"v":1})",
        R"({"v":1,)" + id + "," + id + "}",
        R"({"v":1,)" + id + R"(,"device_name":"a","device_name":"b"})",
        R"({"v":1,"endpoint_id":null})",
        R"({"v":null,)" + id + "}",
        R"({"v":-1,)" + id + "}",
        R"({"v":4294967296,)" + id + "}",
        R"({"v":1.0,)" + id + "}",
        R"({"v":"1",)" + id + "}",
        R"({"v":1,)" + id + R"(,"device_id":null})",
        R"({"v":1,)" + id + R"(,"device_code":123456789})",
        R"({"v":1,)" + id + R"(,"cert_fingerprint":null})",
        R"({"v":1,)" + id + R"(,"lan_quic_port":65536})",
        R"({"v":1,)" + id + R"(,"lan_quic_port":-1})",
        R"({"v":1,)" + id + R"(,"relay_urls":"https://r.test/"})",
        R"({"v":1,)" + id + R"(,"relay_urls":[null]})",
        R"({"v":1,)" + id + R"(,"direct_addrs":null})",
        R"({"v":1,)" + id + R"(,"direct_addrs":["1.2.3.4"]})",
        R"({"v":1,)" + id + R"(,"direct_addrs":["1.2.3.4:65536"]})",
        R"({"v":1,)" + id + R"(,"direct_addrs":["::1:80"]})",
        R"({"v":1,)" + id + R"(,"direct_addrs":["[fe80::1%eth0]:80"]})",
        R"({"v":1,)" + id + R"(,"direct_addrs":["01.2.3.4:80"]})",
        R"({"v":1,)" + id + R"(,"direct_addrs":["1.2.3.4:+80"]})",
        R"({"v":1,)" + id + R"(,"direct_addrs":["host.test:80"]})",
        R"({"v":1,)" + id + "} x",
        R"({"v":1,)" + id + "}{}",
        R"([{"v":1,)" + id + "}]",
        "",
        "null",
    };
    for (const auto& json : refused) expect_wan_error(decode_json(json), "invalid ticket payload: ", json);

    const auto spaced = decode_json(" \n{\"v\":1," + id + R"(,"direct_addrs":["[2001:DB8::1]:0","1.2.3.4:443"]} )" "\n");
    ASSERT_TRUE(spaced) << spaced.error().to_string();
    EXPECT_EQ(spaced->direct_addrs, (std::vector<Endpoint>{ep("2001:db8::1", 0), ep("1.2.3.4", 443)}));
}

TEST(QuorviTicketTest, TextThatIsNotUtf8CannotBeWritten) {
    auto ticket = full_ticket();
    ticket.device_name = "\xff\xfe";
    const auto text = ticket.encode();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind(), QuorviError::Kind::Wan);
    EXPECT_TRUE(text.error().detail().starts_with("ticket serialize failed: ")) << text.error().detail();
}

class TicketFromAddressTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto generated = identity::DeviceIdentity::generate("Studio");
        ASSERT_TRUE(generated);
        base_identity = new identity::DeviceIdentity(std::move(*generated));
        base_identity->cert_fingerprint = std::string(64, 'c');
    }
    static void TearDownTestSuite() { delete base_identity; }

    static inline identity::DeviceIdentity* base_identity = nullptr;

    EndpointAddr own(std::vector<Endpoint> addrs, std::vector<std::string> relays = {}) const {
        EndpointAddr a;
        a.endpoint_id = base_identity->p2p_secret.public_key();
        for (const auto& r : relays) a.relay_urls.push_back(*RelayUrl::parse(r));
        a.direct_addrs = std::move(addrs);
        return a;
    }
};

TEST_F(TicketFromAddressTest, CopiesIdentityAndPort) {
    const auto t = QuorviTicket::from_own_address(own({}), *base_identity, 39481);
    EXPECT_EQ(t.v, 1u);
    EXPECT_EQ(t.endpoint_id, identity::to_hex(base_identity->p2p_secret.public_key()));
    EXPECT_EQ(t.device_id, base_identity->device_id);
    EXPECT_EQ(t.device_name, "Studio");
    EXPECT_EQ(t.device_code, base_identity->device_code);
    EXPECT_EQ(t.cert_fingerprint, std::string(64, 'c'));
    EXPECT_EQ(t.lan_quic_port, 39481);
    EXPECT_TRUE(t.direct_addrs.empty());
}

TEST_F(TicketFromAddressTest, DirectAddressesFilteredRankedAndDeduplicated) {
    struct Case {
        const char* name;
        std::vector<Endpoint> reported;
        std::vector<Endpoint> expected;
    };
    const std::vector<Case> cases = {
        {"rank order: global IPv6, public IPv4, private IPv4, shared space",
         {ep("100.64.1.1", 5), ep("192.168.1.2", 5), ep("8.8.8.8", 5), ep("2606:4700::1", 5)},
         {ep("2606:4700::1", 5), ep("8.8.8.8", 5), ep("192.168.1.2", 5), ep("100.64.1.1", 5)}},
        {"loopback, link-local and unusable never offered",
         {ep("127.0.0.1", 1), ep("127.9.9.9", 1), ep("::1", 1), ep("fe80::1", 1), ep("169.254.1.1", 1),
          ep("0.0.0.0", 1), ep("::", 1), ep("192.0.2.1", 1), ep("224.0.0.251", 1), ep("fd00::1", 1),
          ep("10.0.0.2", 1)},
         {ep("10.0.0.2", 1)}},
        {"equal ranks keep the reported order",
         {ep("10.0.0.9", 1), ep("9.9.9.9", 2), ep("10.0.0.1", 3), ep("1.1.1.1", 4), ep("172.16.0.1", 5)},
         {ep("9.9.9.9", 2), ep("1.1.1.1", 4), ep("10.0.0.9", 1), ep("10.0.0.1", 3), ep("172.16.0.1", 5)}},
        {"repeats collapse once sorted next to each other; same IP on another port stays",
         {ep("8.8.8.8", 1), ep("10.0.0.1", 1), ep("8.8.8.8", 1), ep("8.8.8.8", 2), ep("10.0.0.1", 1)},
         {ep("8.8.8.8", 1), ep("8.8.8.8", 2), ep("10.0.0.1", 1)}},
        {"only neighbours after sorting collapse",
         {ep("8.8.8.8", 1), ep("8.8.8.8", 2), ep("8.8.8.8", 1)},
         {ep("8.8.8.8", 1), ep("8.8.8.8", 2), ep("8.8.8.8", 1)}},
        {"nothing usable", {ep("127.0.0.1", 9), ep("::1", 9)}, {}},
    };
    for (const auto& c : cases) {
        const auto t = QuorviTicket::from_own_address(own(c.reported), *base_identity, 1);
        EXPECT_EQ(t.direct_addrs, c.expected) << c.name;
    }
}

TEST_F(TicketFromAddressTest, RelaysComeFromTheEndpointElseFromTheSetting) {
    auto identity = *base_identity;
    identity.wan_config.relay_url = " https://a.test/ ,not a url; https://b.test:8443/x";
    const auto own_relays = QuorviTicket::from_own_address(own({}, {"https://r.test/"}), identity, 1);
    EXPECT_EQ(own_relays.relay_urls, (std::vector<std::string>{"https://r.test/"}));
    const auto setting = QuorviTicket::from_own_address(own({}), identity, 1);
    EXPECT_EQ(setting.relay_urls, (std::vector<std::string>{"https://a.test/", "https://b.test:8443/x"}));
    identity.wan_config.relay_url = "";
    const auto none = QuorviTicket::from_own_address(own({}), identity, 1);
    EXPECT_TRUE(none.relay_urls.empty());
    const auto text = none.encode();
    ASSERT_TRUE(text);
    const auto json = identity::base64url_decode_unpadded(std::string_view(*text).substr(9));
    EXPECT_NE(std::string(json->begin(), json->end()).find(R"("relay_urls":[],"direct_addrs":[])"), std::string::npos);
}

// RFC 8032, section 7.1, test 1: a public key in hexadecimal and in RFC 4648 base32.
constexpr std::string_view kKeyHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view kKeyBase32 = "25NJQAMCWEFLPVKL73J4SZAHHIHOC4XT3KTCGJNPAINGR5YHKENA";

std::string ascii_case(std::string_view text, int (*convert)(int)) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(convert(static_cast<unsigned char>(c)));
    return out;
}

std::vector<RelayUrl> relays(const std::vector<std::string>& texts) {
    std::vector<RelayUrl> out;
    for (const auto& t : texts) out.push_back(*RelayUrl::parse(t));
    return out;
}

TEST(TicketEndpointAddrTest, EndpointIdForms) {
    struct Case {
        const char* what;
        std::string id;
        bool accepted;
    };
    const Case cases[] = {
        {"lower-case hexadecimal", std::string(kKeyHex), true},
        {"upper-case base32", std::string(kKeyBase32), true},
        {"lower-case base32", ascii_case(kKeyBase32, std::tolower), true},
        {"upper-case hexadecimal", ascii_case(kKeyHex, std::toupper), false},
        {"one upper-case hexadecimal digit", "D" + std::string(kKeyHex.substr(1)), false},
        {"base32 with padding", std::string(kKeyBase32) + "====", false},
        {"63 hexadecimal digits", std::string(kKeyHex.substr(1)), false},
        {"no curve point", "02" + std::string(62, '0'), false},
        {"empty", "", false},
    };
    identity::Ed25519PublicKey key{};
    const auto bytes = *identity::from_hex(kKeyHex);
    std::copy(bytes.begin(), bytes.end(), key.begin());
    for (const auto& c : cases) {
        QuorviTicket t;
        t.endpoint_id = c.id;
        const auto addr = t.to_endpoint_addr({});
        ASSERT_EQ(addr.has_value(), c.accepted) << c.what;
        if (addr) {
            EXPECT_EQ(addr->endpoint_id, key) << c.what;
        } else {
            EXPECT_EQ(addr.error().kind(), QuorviError::Kind::Wan) << c.what;
            EXPECT_TRUE(addr.error().detail().starts_with("invalid endpoint_id in ticket: ")) << addr.error().detail();
            EXPECT_GT(addr.error().detail().size(), std::string_view("invalid endpoint_id in ticket: ").size()) << c.what;
        }
    }
}

TEST(TicketEndpointAddrTest, TicketRelaysElseTheFallbackRelays) {
    struct Case {
        const char* what;
        std::vector<std::string> ticket;
        std::vector<std::string> fallback;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> fallback = {"https://f1.test/", "https://f2.test:8443/"};
    const std::vector<Case> cases = {
        {"the only relay is not a URL", {"not a url"}, fallback, fallback},
        {"one valid relay", {"https://r.test/"}, fallback, {"https://r.test/"}},
        {"an invalid relay beside a valid one", {"relay.test", "https://r.test/"}, fallback, {"https://r.test/"}},
        {"no relay in the ticket", {}, fallback, fallback},
        {"no relay anywhere", {"::"}, {}, {}},
        {"repeated ticket relays", {"https://a.test/", "https://b.test/", "https://a.test/"}, fallback,
         {"https://a.test/", "https://b.test/"}},
        {"repeated fallback relays", {}, {"https://f1.test/", "https://f1.test/", "https://f2.test:8443/"}, fallback},
    };
    for (const auto& c : cases) {
        QuorviTicket t;
        t.endpoint_id = kKeyHex;
        t.relay_urls = c.ticket;
        const auto addr = t.to_endpoint_addr(relays(c.fallback));
        ASSERT_TRUE(addr) << c.what << ": " << addr.error().to_string();
        EXPECT_EQ(addr->relay_urls, relays(c.expected)) << c.what;
    }
}

TEST(TicketEndpointAddrTest, UnusableDirectAddressesDroppedAndRepeatsCollapse) {
    QuorviTicket t;
    t.endpoint_id = kKeyBase32;
    t.direct_addrs = {ep("8.8.8.8", 1),    ep("192.0.2.1", 1),  ep("fe80::1", 1),   ep("10.0.0.1", 2),
                      ep("8.8.8.8", 1),    ep("127.0.0.1", 3),  ep("0.0.0.0", 4),   ep("::ffff:192.0.2.7", 5),
                      ep("2606:4700::1", 6), ep("8.8.8.8", 2), ep("100.64.0.1", 7), ep("224.0.0.251", 5353)};
    const auto addr = t.to_endpoint_addr({});
    ASSERT_TRUE(addr) << addr.error().to_string();
    EXPECT_EQ(addr->direct_addrs, (std::vector<Endpoint>{ep("8.8.8.8", 1), ep("10.0.0.1", 2), ep("127.0.0.1", 3),
                                                          ep("2606:4700::1", 6), ep("8.8.8.8", 2), ep("100.64.0.1", 7)}));
}

TEST(TicketEndpointAddrTest, DecodedStringGivesTheDialAddress) {
    QuorviTicket t;
    t.endpoint_id = ascii_case(kKeyBase32, std::tolower);
    t.relay_urls = {"https://relay.test/"};
    t.direct_addrs = {ep("100.64.1.2", 39482)};
    const auto back = QuorviTicket::decode(*t.encode());
    ASSERT_TRUE(back);
    const auto addr = back->to_endpoint_addr(relays({"https://mine.test/"}));
    ASSERT_TRUE(addr) << addr.error().to_string();
    EXPECT_EQ(identity::to_hex(addr->endpoint_id), kKeyHex);
    EXPECT_EQ(addr->relay_urls, relays({"https://relay.test/"}));
    EXPECT_EQ(addr->direct_addrs, (std::vector<Endpoint>{ep("100.64.1.2", 39482)}));
}

TEST(QuorviTicketCandidatesTest, NatGuessFromCandidates) {
    struct Case {
        std::vector<Endpoint> addrs;
        std::uint16_t lan_port;
        TicketCandidates expected;
    };
    const std::vector<Case> cases = {
        {{ep("8.8.8.8", 40001), ep("8.8.4.4", 40002)}, 39481, {"symmetric", false, true}},
        {{ep("8.8.8.8", 40001), ep("8.8.4.4", 39482)}, 39481, {"cone", false, true}},
        {{ep("8.8.8.8", 40001), ep("8.8.4.4", 39482)}, 5000, {"cone", false, true}},
        {{ep("8.8.8.8", 40001), ep("8.8.4.4", 5001)}, 5000, {"cone", false, true}},
        {{ep("8.8.8.8", 40001), ep("8.8.4.4", 39482)}, 0, {"cone", false, true}},
        {{ep("8.8.8.8", 40001), ep("8.8.4.4", 39482)}, 65535, {"cone", false, true}},
        {{ep("8.8.8.8", 40001), ep("8.8.4.4", 1)}, 0, {"symmetric", false, true}},
        {{ep("8.8.8.8", 40001), ep("8.8.4.4", 1)}, 65535, {"symmetric", false, true}},
        {{ep("8.8.8.8", 40001), ep("8.8.4.4", 65535)}, 65534, {"cone", false, true}},
        {{ep("8.8.8.8", 39482), ep("8.8.4.4", 39482), ep("1.1.1.1", 39482)}, 39481, {"symmetric", false, true}},
        {{ep("8.8.8.8", 40001)}, 39481, {"cone", false, true}},
        {{ep("8.8.8.8", 40001), ep("8.8.8.8", 40001)}, 39481, {"cone", false, true}},
        {{ep("192.168.1.2", 39482), ep("10.0.0.1", 1), ep("100.64.0.1", 2)}, 39481, {"udp_blocked", false, false}},
        {{ep("2606:4700::1", 39482), ep("127.0.0.1", 1)}, 39481, {"udp_blocked", true, false}},
        {{ep("2606:4700::1", 39482), ep("8.8.8.8", 7)}, 39481, {"cone", true, true}},
        {{}, 39481, {"udp_blocked", false, false}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        QuorviTicket t;
        t.direct_addrs = cases[i].addrs;
        t.lan_quic_port = cases[i].lan_port;
        EXPECT_EQ(t.analyze_candidates(), cases[i].expected) << "case " << i;
    }
}

}  // namespace
}  // namespace quorvi::wan
