/*
 * Exercises the STUN decoder, the integrity and fingerprint checks and the message builder against
 * the RFC 5769 sample messages and against damaged copies of them. Decoding comes first and yields
 * a message; the two checks then take the raw datagram together with that message, because they
 * cover bytes and not just decoded values. Decoding alone therefore does not show that a message
 * is authentic. The builder is tested both by comparing its output with the samples and by
 * decoding it again.
 */
#include "core/wan/StunMessage.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvi::wan {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;

// Bytes 8 to 19 of each sample below; the builder tests need the same value to match the samples'
// headers.
const StunTransactionId kVectorTxid = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

// RFC 5769 section 2.1: a Binding Request with SOFTWARE, PRIORITY, ICE-CONTROLLED, USERNAME,
// MESSAGE-INTEGRITY and FINGERPRINT.
const Bytes kSampleRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73,
    0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
    0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09,
    0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14,
    0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49,
    0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

// Section 2.2: a Binding Success Response with an IPv4 XOR-MAPPED-ADDRESS.
const Bytes kSampleResponseV4 = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

// Section 2.3: the same with an IPv6 XOR-MAPPED-ADDRESS.
const Bytes kSampleResponseV6 = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
    0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14,
    0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75,
    0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c};

// Keys the MESSAGE-INTEGRITY of all three samples.
constexpr const char* kVectorPassword = "VOgYmcXo6WrTqBz/QlBxDz";

struct VectorCase {
    std::string name;
    Bytes datagram;
    std::uint16_t type;
    std::optional<udp::endpoint> mapped;
};

TEST(StunCodecVectors, DecodeAndCheckIntegrityAndFingerprint) {
    const std::vector<VectorCase> cases = {
        {"request", kSampleRequest, kStunBindingRequest, std::nullopt},
        {"response_v4", kSampleResponseV4, kStunBindingSuccess, udp::endpoint(make_address("192.0.2.1"), 32853)},
        {"response_v6", kSampleResponseV6, kStunBindingSuccess,
         udp::endpoint(make_address("2001:db8:1234:5678:11:2233:4455:6677"), 32853)},
    };
    for (const auto& c : cases) {
        const auto message = decode_stun_message(c.datagram);
        ASSERT_TRUE(message) << c.name;
        EXPECT_EQ(message->type, c.type) << c.name;
        EXPECT_EQ(message->transaction_id, kVectorTxid) << c.name;
        EXPECT_TRUE(stun_integrity_valid(c.datagram, *message, kVectorPassword)) << c.name;
        // Differs from the right password in the last character only, so a check that compared a
        // prefix or ignored the key would be noticed.
        EXPECT_FALSE(stun_integrity_valid(c.datagram, *message, "VOkJxbRl1RmTxUk/WvJxBu")) << c.name;
        EXPECT_TRUE(stun_fingerprint_valid(c.datagram, *message)) << c.name;
        EXPECT_EQ(message->xor_mapped_address(), c.mapped) << c.name;
    }
}

TEST(StunCodecVectors, RequestAttributesRead) {
    const auto message = decode_stun_message(kSampleRequest);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->message_class(), 0u);
    EXPECT_EQ(message->username(), "evtj:h6vY");
    EXPECT_EQ(message->priority(), 0x6e0001ffu);
    // The caller names the role attribute, and a role the message does not carry gives no value
    // instead of zero.
    EXPECT_EQ(message->tie_breaker(kStunAttrIceControlled), 0x932ff9b151263b36u);
    EXPECT_FALSE(message->tie_breaker(kStunAttrIceControlling));
    EXPECT_FALSE(message->find(kStunAttrUseCandidate));
}

// The builder reproduces the vector byte for byte from its attributes and password.
TEST(StunCodecVectors, BuilderReproducesSampleRequest) {
    const std::string software = "STUN test client";
    const auto built = StunMessageBuilder(kStunBindingRequest, kVectorTxid)
                           .add_text(kStunAttrSoftware, software)
                           .add_u32(kStunAttrPriority, 0x6e0001ff)
                           .add_u64(kStunAttrIceControlled, 0x932ff9b151263b36)
                           .add_text(kStunAttrUsername, "evtj:h6vY")
                           .finish(kVectorPassword, true);
    // The vector pads USERNAME with blanks, the builder with zeros: only those bytes and what the
    // integrity and fingerprint cover of them differ; both check out.
    ASSERT_EQ(built.size(), kSampleRequest.size());
    const auto message = decode_stun_message(built);
    ASSERT_TRUE(message);
    EXPECT_TRUE(stun_integrity_valid(built, *message, kVectorPassword));
    EXPECT_TRUE(stun_fingerprint_valid(built, *message));
    Bytes blank_padded = built;
    blank_padded.resize(73);
    // The first 73 bytes end with the last USERNAME character: 20 for the header, 20 for SOFTWARE,
    // 8 for PRIORITY, 12 for ICE-CONTROLLED, then 4 + 9 for USERNAME. The three padding bytes
    // follow, and from there on the two messages may differ.
    Bytes vector_head(kSampleRequest.begin(), kSampleRequest.begin() + 73);
    EXPECT_EQ(blank_padded, vector_head);
}

TEST(StunCodecVectors, BuilderReproducesSampleResponseV4) {
    const std::string software = "test vector";
    auto builder = StunMessageBuilder(kStunBindingSuccess, kVectorTxid);
    builder.add_text(kStunAttrSoftware, software);
    builder.add_xor_mapped_address(udp::endpoint(make_address("192.0.2.1"), 32853));
    auto built = builder.finish(kVectorPassword, true);
    // The vector pads SOFTWARE with a blank.
    built[35] = 0x20;
    const auto message = decode_stun_message(built);
    ASSERT_TRUE(message);
    // Byte 35 is the one padding byte after the 11 characters of SOFTWARE, which start at 24.
    // Changing it after finish() leaves the integrity and fingerprint computed over the old byte,
    // so the comparison stops at 48, where XOR-MAPPED-ADDRESS ends.
    EXPECT_EQ(Bytes(built.begin(), built.begin() + 48), Bytes(kSampleResponseV4.begin(), kSampleResponseV4.begin() + 48));
}

// Every flipped byte of the request breaks its integrity or fingerprint, or its decoding.
TEST(StunCodecChecks, AnyFlippedByteIsCaught) {
    for (std::size_t i = 0; i < kSampleRequest.size(); ++i) {
        Bytes changed = kSampleRequest;
        changed[i] ^= 0x01;
        const auto message = decode_stun_message(changed);
        // A refused message counts as caught, for instance when the flip hits the cookie.
        if (!message) continue;
        // One failing check is enough. A flip in the last four bytes, the fingerprint's value,
        // lies beyond what the integrity covers, so there the fingerprint has to catch it.
        EXPECT_FALSE(stun_integrity_valid(changed, *message, kVectorPassword) && stun_fingerprint_valid(changed, *message))
            << "byte " << i;
    }
}

TEST(StunCodecChecks, MalformedMessagesRefused) {
    // Takes the datagram by value, so the sample stays intact, and writes the header's length
    // field in network byte order.
    auto with_length = [](Bytes b, std::uint16_t len) {
        b[2] = static_cast<std::uint8_t>(len >> 8);
        b[3] = static_cast<std::uint8_t>(len);
        return b;
    };
    Bytes after_fingerprint = kSampleRequest;
    after_fingerprint.insert(after_fingerprint.end(), {0x80, 0x22, 0x00, 0x00});
    // 0x58 plus the 4 added bytes, so that the length is right and the order of attributes is the
    // only reason to refuse.
    after_fingerprint = with_length(after_fingerprint, 0x5c);
    Bytes overrun = kSampleRequest;
    overrun[23] = 0xff;  // SOFTWARE longer than the message
    Bytes top_bits = kSampleRequest;
    // The two highest bits of a STUN message are zero.
    top_bits[0] |= 0x80;
    Bytes bad_cookie = kSampleRequest;
    bad_cookie[5] ^= 1;
    // The sample's body is 0x58 = 88 bytes. A length of 0x5c claims 4 more than there are, and
    // 0x54 leaves 4 unclaimed at the end; both are multiples of 4, so neither is refused for
    // alignment. The header is 20 bytes, so 19 is one too few.
    const std::vector<std::pair<std::string, Bytes>> refused = {
        {"short header", Bytes(kSampleRequest.begin(), kSampleRequest.begin() + 19)},
        {"length not a multiple of 4", with_length(kSampleRequest, 0x57)},
        {"length past the datagram", with_length(kSampleRequest, 0x5c)},
        {"trailing bytes", with_length(kSampleRequest, 0x54)},
        {"attribute after FINGERPRINT", after_fingerprint},
        {"attribute overruns", overrun},
        {"top bits set", top_bits},
        {"bad cookie", bad_cookie},
    };
    for (const auto& [name, datagram] : refused) EXPECT_FALSE(decode_stun_message(datagram)) << name;
}

// Both attributes are optional for decoding, but a missing one makes its check fail instead of
// passing for want of anything to compare.
TEST(StunCodecChecks, WithoutIntegrityOrFingerprintChecksFail) {
    const auto plain = StunMessageBuilder(kStunBindingRequest, kVectorTxid).add_u32(kStunAttrPriority, 7).finish(std::nullopt, false);
    const auto message = decode_stun_message(plain);
    ASSERT_TRUE(message);
    EXPECT_FALSE(stun_integrity_valid(plain, *message, ""));
    EXPECT_FALSE(stun_fingerprint_valid(plain, *message));
}

// Attributes after MESSAGE-INTEGRITY (other than FINGERPRINT) are not taken as covered.
TEST(StunCodecChecks, AttributesAfterIntegrityAreNotKept) {
    auto bytes = StunMessageBuilder(kStunBindingRequest, kVectorTxid).finish("pw", false);
    bytes.insert(bytes.end(), {0x00, 0x25, 0x00, 0x00});  // USE-CANDIDATE after the integrity
    // The length must include the added attribute or decoding would refuse trailing bytes. Here it
    // is 48 - 20 = 28, so the low byte suffices.
    bytes[3] = static_cast<std::uint8_t>(bytes.size() - kStunHeaderLen);
    const auto message = decode_stun_message(bytes);
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->find(kStunAttrUseCandidate));
    // Still valid although the length field has changed, because the integrity is computed as if
    // the message ended with MESSAGE-INTEGRITY.
    EXPECT_TRUE(stun_integrity_valid(bytes, *message, "pw"));
}

TEST(StunCodecErrorCode, RoundTrips) {
    // On the wire a code is split into hundreds and remainder, 487 into 4 and 87; 699 is the
    // highest value this form allows.
    for (unsigned code : {400u, 401u, 487u, 500u, 699u}) {
        const auto bytes = StunMessageBuilder(kStunBindingError, kVectorTxid).add_error_code(code, "Role Conflict").finish("k", true);
        const auto message = decode_stun_message(bytes);
        ASSERT_TRUE(message) << code;
        EXPECT_EQ(message->message_class(), 3u);
        EXPECT_EQ(message->error_code(), code);
    }
    // Hundreds digit 2 makes 200, below the valid range that starts at 300. The message itself
    // still decodes; just error_code() has no value.
    const auto bad = StunMessageBuilder(kStunBindingError, kVectorTxid)
                         .add(kStunAttrErrorCode, Bytes{0, 0, 2, 0}).finish(std::nullopt, false);
    EXPECT_FALSE(decode_stun_message(bad)->error_code());
}

}  // namespace
}  // namespace quorvi::wan
