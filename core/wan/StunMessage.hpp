#pragma once

// The STUN codec (RFC 5389): the Binding Request the NAT probe sends and the Binding Success
// Response it reads the mapped address from, the responder's side of the same exchange, and the
// general messages of ICE connectivity checks (any attribute, ERROR-CODE, MESSAGE-INTEGRITY with
// HMAC-SHA1 and FINGERPRINT). Pure functions of their arguments.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::wan {

inline constexpr std::size_t kStunHeaderLen = 20;
inline constexpr std::array<std::uint8_t, 4> kStunMagicCookie = {0x21, 0x12, 0xA4, 0x42};

using StunTransactionId = std::array<std::uint8_t, 12>;

// A Binding Request without attributes: type 0x0001, length 0, the magic cookie, the transaction id.
std::array<std::uint8_t, kStunHeaderLen> build_stun_binding_request(const StunTransactionId& transaction_id);

// The mapped address of a Binding Success Response to the request with `transaction_id`: the
// XOR-MAPPED-ADDRESS when the response carries one, else the MAPPED-ADDRESS; none when the
// datagram is no such response (wrong type, cookie, length or transaction id) or holds neither
// attribute in a usable form. Attributes that run past the message length end the walk.
std::optional<boost::asio::ip::udp::endpoint> parse_stun_binding_response(
    std::span<const std::uint8_t> datagram, const StunTransactionId& transaction_id);

// The transaction id of a Binding Request: type 0x0001, the magic cookie, and a length field
// (a multiple of 4) that matches the datagram exactly; attributes are not looked at. None for
// any other datagram.
std::optional<StunTransactionId> parse_stun_binding_request(std::span<const std::uint8_t> datagram);

// The Binding Success Response to the request with `transaction_id`: one XOR-MAPPED-ADDRESS
// carrying `mapped` (IPv4 or IPv6).
std::vector<std::uint8_t> build_stun_binding_response(const StunTransactionId& transaction_id,
                                                      const boost::asio::ip::udp::endpoint& mapped);

// Message types and attribute types of ICE connectivity checks (RFC 5389, RFC 8445).
inline constexpr std::uint16_t kStunBindingRequest = 0x0001;
inline constexpr std::uint16_t kStunBindingIndication = 0x0011;
inline constexpr std::uint16_t kStunBindingSuccess = 0x0101;
inline constexpr std::uint16_t kStunBindingError = 0x0111;

inline constexpr std::uint16_t kStunAttrMappedAddress = 0x0001;
inline constexpr std::uint16_t kStunAttrUsername = 0x0006;
inline constexpr std::uint16_t kStunAttrMessageIntegrity = 0x0008;
inline constexpr std::uint16_t kStunAttrErrorCode = 0x0009;
inline constexpr std::uint16_t kStunAttrUnknownAttributes = 0x000A;
inline constexpr std::uint16_t kStunAttrXorMappedAddress = 0x0020;
inline constexpr std::uint16_t kStunAttrPriority = 0x0024;
inline constexpr std::uint16_t kStunAttrUseCandidate = 0x0025;
inline constexpr std::uint16_t kStunAttrSoftware = 0x8022;
inline constexpr std::uint16_t kStunAttrFingerprint = 0x8028;
inline constexpr std::uint16_t kStunAttrIceControlled = 0x8029;
inline constexpr std::uint16_t kStunAttrIceControlling = 0x802A;

inline constexpr std::size_t kStunIntegrityLen = 20;

struct StunAttribute {
    std::uint16_t type = 0;
    std::vector<std::uint8_t> value;
    bool operator==(const StunAttribute&) const = default;
};

// A decoded STUN message. Attributes keep their order; those after MESSAGE-INTEGRITY other than
// FINGERPRINT are not kept (RFC 5389 section 15.4). The offsets locate MESSAGE-INTEGRITY and
// FINGERPRINT in the datagram for the checks below.
struct StunMessage {
    std::uint16_t type = 0;
    StunTransactionId transaction_id{};
    std::vector<StunAttribute> attributes;
    std::optional<std::size_t> integrity_offset;
    std::optional<std::size_t> fingerprint_offset;

    const StunAttribute* find(std::uint16_t attribute_type) const;
    // The class bits of the type: 0 request, 1 indication, 2 success response, 3 error response.
    unsigned message_class() const { return (type >> 7 & 0x2) | (type >> 4 & 0x1); }
    std::optional<std::string_view> username() const;
    std::optional<std::uint32_t> priority() const;
    // ICE-CONTROLLING or ICE-CONTROLLED tie-breaker.
    std::optional<std::uint64_t> tie_breaker(std::uint16_t attribute_type) const;
    std::optional<boost::asio::ip::udp::endpoint> xor_mapped_address() const;
    // The ERROR-CODE as class * 100 + number.
    std::optional<unsigned> error_code() const;
};

// Decodes a datagram as a STUN message: the top two bits zero, the magic cookie, a length that is
// a multiple of 4 and matches the datagram exactly, attributes that fit their message, and a
// FINGERPRINT only as the last attribute. None for anything else.
std::optional<StunMessage> decode_stun_message(std::span<const std::uint8_t> datagram);

// Whether a decoded message's MESSAGE-INTEGRITY (HMAC-SHA1 with `key`, the short-term password for
// ICE) matches. False when the message carries none.
bool stun_integrity_valid(std::span<const std::uint8_t> datagram, const StunMessage& message, std::string_view key);

// Whether a decoded message's FINGERPRINT (CRC-32 XOR 0x5354554E) matches. False when it carries none.
bool stun_fingerprint_valid(std::span<const std::uint8_t> datagram, const StunMessage& message);

// Builds a STUN message attribute by attribute; `finish` appends MESSAGE-INTEGRITY (when a key is
// given) and FINGERPRINT (when asked) over everything before them.
class StunMessageBuilder {
public:
    StunMessageBuilder(std::uint16_t type, const StunTransactionId& transaction_id);

    StunMessageBuilder& add(std::uint16_t attribute_type, std::span<const std::uint8_t> value);
    StunMessageBuilder& add_text(std::uint16_t attribute_type, std::string_view value);
    StunMessageBuilder& add_u32(std::uint16_t attribute_type, std::uint32_t value);
    StunMessageBuilder& add_u64(std::uint16_t attribute_type, std::uint64_t value);
    StunMessageBuilder& add_xor_mapped_address(const boost::asio::ip::udp::endpoint& mapped);
    // ERROR-CODE: `code` as class * 100 + number (300 to 699), with its reason phrase.
    StunMessageBuilder& add_error_code(unsigned code, std::string_view reason);

    // Leaves the builder empty.
    std::vector<std::uint8_t> finish(std::optional<std::string_view> integrity_key, bool fingerprint);

private:
    void set_length(std::size_t body_len);
    std::vector<std::uint8_t> out_;
};

}  // namespace quorvi::wan
