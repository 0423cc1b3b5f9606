/*
 * Builds STUN datagrams byte by byte and checks the project's parsers and builders against them. A
 * parse case runs from address_value() through response() to parsed(), which turns the endpoint
 * into text for comparison. The same kTxid serves as header field, as part of the IPv6 mask and as
 * the ID the parser is told to expect, so the three have to stay in step. Requests are checked
 * against literal bytes or small changes to a built request, and the last test feeds the response
 * builder's output back to the response parser.
 */
#include "core/wan/StunMessage.hpp"
#include "tests/support/ParamName.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::wan {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;

// Also the last 12 bytes of the XOR mask for IPv6 addresses, so changing it changes the encoded
// addresses too.
const StunTransactionId kTxid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
// Differs from kTxid in the last byte alone, so a comparison that stops early would accept it.
const StunTransactionId kOtherTxid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13};

// Appends the low 16 bits in network byte order: 40001 is 0x9C41 and becomes 9C 41. Higher bits
// are dropped.
void put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

struct Attr {
    std::uint16_t type;
    Bytes value;
};

// An address attribute's value: family, port and address, XOR-masked as the XOR form requires.
Bytes address_value(const std::string& ip, std::uint16_t port, bool xored, std::uint8_t family = 0) {
    const auto addr = make_address(ip);
    Bytes raw;
    if (addr.is_v4()) {
        const auto b = addr.to_v4().to_bytes();
        raw.assign(b.begin(), b.end());
    } else {
        const auto b = addr.to_v6().to_bytes();
        raw.assign(b.begin(), b.end());
    }
    Bytes mask(kStunMagicCookie.begin(), kStunMagicCookie.end());
    mask.insert(mask.end(), kTxid.begin(), kTxid.end());
    // A family of 0 means the one that fits the address. Another value replaces this byte alone,
    // leaving the address length as it was, which is how a case gets an unknown family with a
    // well-formed size.
    Bytes v = {0, family ? family : static_cast<std::uint8_t>(addr.is_v4() ? 1 : 2)};
    // 0x2112 is the upper half of the cookie: port 40001 (0x9C41) is written as 0xBD53.
    put16(v, xored ? port ^ 0x2112 : port);
    for (std::size_t i = 0; i < raw.size(); ++i) v.push_back(xored ? raw[i] ^ mask[i] : raw[i]);
    return v;
}

// A response of the given type whose length field is the attributes' padded size plus `length_delta`.
Bytes response(const std::vector<Attr>& attrs, std::uint16_t type = 0x0101, int length_delta = 0,
               const StunTransactionId& txid = kTxid) {
    Bytes body;
    for (const auto& a : attrs) {
        put16(body, a.type);
        // The length field holds the size without padding, while the next attribute starts at a
        // multiple of four. A 6-byte value is written with length 6 and followed by two zero
        // bytes.
        put16(body, static_cast<std::uint16_t>(a.value.size()));
        body.insert(body.end(), a.value.begin(), a.value.end());
        while (body.size() % 4) body.push_back(0);
    }
    Bytes out;
    put16(out, type);
    // The delta changes the header field and leaves the bytes alone. One IPv4 attribute makes a
    // body of 4 + 8 = 12 bytes, so +4 claims 16 that are not there and -4 claims 8, which cuts the
    // attribute short.
    put16(out, static_cast<std::uint16_t>(static_cast<int>(body.size()) + length_delta));
    out.insert(out.end(), kStunMagicCookie.begin(), kStunMagicCookie.end());
    out.insert(out.end(), txid.begin(), txid.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Text makes a failed comparison readable. A refused datagram stays nullopt, so it cannot be
// mistaken for an address.
std::optional<std::string> parsed(const Bytes& datagram) {
    const auto ep = parse_stun_binding_response(datagram, kTxid);
    if (!ep) return std::nullopt;
    const auto ip = ep->address();
    return (ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string()) + ":" + std::to_string(ep->port());
}

// An empty `expected` means that the parser has to refuse the datagram or find no usable address
// in it.
struct ParseCase {
    std::string name;
    Bytes datagram;
    std::optional<std::string> expected;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// `drop` must not exceed the size, or the subtraction wraps. A reply with one IPv4 attribute has
// 32 bytes, so dropping 13 leaves 19, one short of the header.
Bytes truncated(Bytes b, std::size_t drop) {
    b.resize(b.size() - drop);
    return b;
}

// `at` has to lie inside the datagram, as the index is not checked. Taking `b` by value leaves the
// caller's bytes unchanged.
Bytes with_byte(Bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
}

std::vector<ParseCase> parse_cases() {
    const Attr xor4{0x0020, address_value("100.64.7.9", 40001, true)};
    const Attr mapped4{0x0001, address_value("100.64.8.8", 5000, false)};
    const Attr xor6{0x0020, address_value("2001:4860::1", 443, true)};
    const Attr unknown{0x8022, {'c', 'o', 't', 'u', 'r', 'n'}};  // SOFTWARE, 6 bytes padded to 8
    // The cases fix the order of preference: an XOR address wins over a plain one wherever it
    // stands, a later XOR address replaces an earlier one, and an attribute with an unknown family
    // or a wrong length leaves the result so far in place.
    return {
        {"xor_mapped_v4", response({xor4}), "100.64.7.9:40001"},
        {"old_xor_code_point", response({{0x8020, xor4.value}}), "100.64.7.9:40001"},
        {"both_prefers_xor_in_either_order", response({mapped4, xor4}), "100.64.7.9:40001"},
        {"both_xor_first", response({xor4, mapped4}), "100.64.7.9:40001"},
        {"only_mapped_address", response({mapped4}), "100.64.8.8:5000"},
        {"xor_mapped_v6", response({xor6}), "[2001:4860::1]:443"},
        {"mapped_v6", response({{0x0001, address_value("2001:4860::2", 80, false)}}), "[2001:4860::2]:80"},
        {"skips_unknown_padded_attribute", response({unknown, xor4}), "100.64.7.9:40001"},
        {"later_attribute_replaces_earlier",
         response({xor4, {0x0020, address_value("100.64.1.1", 7, true)}}), "100.64.1.1:7"},
        {"ignored_family_keeps_earlier",
         response({xor4, {0x0020, address_value("100.64.1.1", 7, true, 0x03)}}), "100.64.7.9:40001"},
        {"v6_family_with_length_8_yields_nothing",
         response({{0x0020, Bytes(xor6.value.begin(), xor6.value.begin() + 8)}}), std::nullopt},
        {"v6_family_with_length_8_falls_back_to_mapped",
         response({mapped4, {0x0020, with_byte(xor4.value, 1, 0x02)}}), "100.64.8.8:5000"},
        {"short_address_value", response({{0x0020, Bytes(xor4.value.begin(), xor4.value.begin() + 7)}}),
         std::nullopt},
        {"message_length_zero", response({}), std::nullopt},
        {"message_length_zero_with_bytes_after", [&] {
             // Bytes 2 and 3 are the length field. With zero there the attribute lies outside the
             // message, though its bytes are in the datagram.
             auto b = response({xor4});
             b[2] = b[3] = 0;
             return b;
         }(), std::nullopt},
        {"length_past_datagram", response({xor4}, 0x0101, 4), std::nullopt},
        {"truncated_attribute_stops_walk", response({xor4, {0x0001, mapped4.value}}, 0x0101, -4),
         "100.64.7.9:40001"},
        {"truncated_only_attribute", response({xor4}, 0x0101, -4), std::nullopt},
        {"datagram_shorter_than_header", truncated(response({xor4}), 13), std::nullopt},
        {"foreign_transaction_id", response({xor4}, 0x0101, 0, kOtherTxid), std::nullopt},
        {"binding_request_type", response({xor4}, 0x0001), std::nullopt},
        {"error_response_type", response({xor4}, 0x0111), std::nullopt},
        {"bad_cookie", with_byte(response({xor4}), 4, 0x22), std::nullopt},
        {"trailing_bytes_after_message_ignored", [&] {
             // The extra bytes look like the head of a plain address attribute of 8 bytes, so a
             // walk that went by the datagram's size instead of the length field would run into
             // it.
             auto b = response({xor4});
             b.insert(b.end(), {0, 1, 0, 8});
             return b;
         }(), "100.64.7.9:40001"},
    };
}

class StunParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StunParseTest, ReadsMappedAddress) {
    EXPECT_EQ(parsed(GetParam().datagram), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StunParseTest, ::testing::ValuesIn(parse_cases()), quorvi::test::CaseName{});

TEST(StunMessageTest, BindingRequestIsTwentyBytesWithCookieAndTransactionId) {
    const auto request = build_stun_binding_request(kTxid);
    // Type 0x0001, length 0 as no attribute follows, the cookie, then the ID: 2 + 2 + 4 + 12 = 20
    // bytes.
    const Bytes expected = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(Bytes(request.begin(), request.end()), expected);
}

TEST(StunMessageTest, IPv6ResultHasNoScopeOrFlowInfo) {
    // A link-local address is the kind that usually goes with a scope. STUN carries none, so the
    // result must have scope 0.
    const auto ep = parse_stun_binding_response(response({{0x0020, address_value("fe80::1", 9, true)}}), kTxid);
    ASSERT_TRUE(ep);
    EXPECT_EQ(ep->address().to_v6().scope_id(), 0u);
    EXPECT_EQ(ep->address(), make_address("fe80::1"));
}

TEST(StunMessageTest, ResponderAnswersRequestsOnly) {
    const auto request = build_stun_binding_request(kTxid);
    const Bytes plain(request.begin(), request.end());
    EXPECT_EQ(parse_stun_binding_request(plain), kTxid);
    Bytes with_attribute = plain;
    // The length covers the attribute's 4-byte head and its 4-byte value. An attribute the parser
    // has no use for must not make it refuse the request.
    with_attribute[3] = 8;
    with_attribute.insert(with_attribute.end(), {0x80, 0x22, 0, 4, 'q', 'u', 'o', 'r'});
    EXPECT_EQ(parse_stun_binding_request(with_attribute), kTxid);

    // Each entry breaks the valid 20-byte request in one way. Unlike the response parser, this one
    // must also refuse bytes after the stated length.
    const struct {
        std::string name;
        Bytes datagram;
    } refused[] = {
        {"short", truncated(plain, 1)},
        {"response type", with_byte(plain, 0, 0x01)},
        {"bad cookie", with_byte(plain, 7, 0x43)},
        {"length past datagram", with_byte(plain, 3, 4)},
        {"bytes beyond length", [&] {
             auto b = plain;
             b.insert(b.end(), {0, 0, 0, 0});
             return b;
         }()},
        {"length not a multiple of four", [&] {
             // The length field and the bytes present agree on 2 here, so the refusal can only
             // come from the multiple-of-four rule.
             auto b = with_byte(plain, 3, 2);
             b.insert(b.end(), {0, 0});
             return b;
         }()},
    };
    for (const auto& c : refused) EXPECT_FALSE(parse_stun_binding_request(c.datagram)) << c.name;
}

TEST(StunMessageTest, ResponseCarriesTheMappedAddressTheProbeReads) {
    for (const auto* text : {"100.64.3.4", "2001:db8::7"}) {
        const udp::endpoint mapped(make_address(text), 40123);
        const auto response = build_stun_binding_response(kTxid, mapped);
        // 20 bytes of header and 4 of attribute head, plus a value of 8 bytes for IPv4 or 20 for
        // IPv6.
        EXPECT_EQ(response.size(), make_address(text).is_v4() ? 32u : 44u);
        EXPECT_EQ(parse_stun_binding_response(response, kTxid), mapped) << text;
        EXPECT_FALSE(parse_stun_binding_response(response, kOtherTxid)) << text;
    }
}

}  // namespace
}  // namespace quorvi::wan
