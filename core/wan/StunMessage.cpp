/*
 * Encodes and decodes STUN messages as big-endian byte buffers. A received datagram goes through
 * decode_stun_message, which records attributes and the offsets of the two check attributes; the
 * validity functions then need that same datagram again to recompute the HMAC or CRC. In the other
 * direction StunMessageBuilder grows one buffer, keeps its length field current, and appends the
 * checks in finish. The Binding functions at the end serve the plain address exchange, and the
 * response parser there walks attributes itself with looser length rules than the general decoder.
 */
#include "core/wan/StunMessage.hpp"

#include <algorithm>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

namespace quorvi::wan {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;
using boost::asio::ip::udp;

constexpr std::uint16_t kXorMappedAddressOld = 0x8020;  // the pre-RFC 5389 code point, still sent
constexpr std::uint8_t kFamilyV4 = 0x01;
constexpr std::uint8_t kFamilyV6 = 0x02;
constexpr std::uint16_t kMinMessageLen = 4;  // room for at least one attribute header

// Does no bounds check: the caller must have made sure that `at + 1` lies inside `b`. The same
// holds for be32 up to `at + 3`.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// Reads an address attribute's value. `mask` is XORed over the port (its first two bytes) and
// the address bytes (from its first byte on); all zeros for the plain MAPPED-ADDRESS.
std::optional<udp::endpoint> read_address(std::span<const std::uint8_t> value, std::span<const std::uint8_t, 16> mask) {
    // The value is one unused byte, the family, two port bytes, then the address, so the IPv4 form
    // needs 4 + 4 = 8 bytes.
    if (value.size() < 8) return std::nullopt;
    // With the cookie as mask, port 443 (0x01BB) travels as 0x01BB ^ 0x2112 = 0x20A9, and the same
    // XOR restores it.
    const auto port = static_cast<std::uint16_t>(be16(value, 2) ^ (mask[0] << 8 | mask[1]));
    if (value[1] == kFamilyV4) {
        address_v4::bytes_type ip;
        for (std::size_t i = 0; i < ip.size(); ++i) ip[i] = value[4 + i] ^ mask[i];
        return udp::endpoint(address_v4(ip), port);
    }
    // An IPv6 value needs 4 + 16 = 20 bytes; a shorter one, or an unknown family, falls through to
    // none.
    if (value[1] == kFamilyV6 && value.size() >= 20) {
        address_v6::bytes_type ip;
        for (std::size_t i = 0; i < ip.size(); ++i) ip[i] = value[4 + i] ^ mask[i];
        return udp::endpoint(address_v6(ip), port);
    }
    return std::nullopt;
}

// Four cookie bytes followed by twelve transaction id bytes fill the 16-byte mask. An IPv4 address
// uses just the cookie part, while an IPv6 address uses all of it, so decoding one with the wrong
// id gives a wrong address.
std::array<std::uint8_t, 16> xor_mask_for(const StunTransactionId& transaction_id) {
    std::array<std::uint8_t, 16> mask{};
    std::copy(kStunMagicCookie.begin(), kStunMagicCookie.end(), mask.begin());
    std::copy(transaction_id.begin(), transaction_id.end(), mask.begin() + 4);
    return mask;
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// Overwrites two bytes that must already exist, and keeps only the low 16 bits of `v`.
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::size_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}

// Appends the low `bytes` bytes of `v`, highest first: the value 0x0102 with a count of 2 adds 01,
// then 02.
void append_be(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

constexpr std::uint32_t kFingerprintXor = 0x5354554E;

// The message up to `offset` with its length field covering everything up to and including an
// attribute of `attribute_len` bytes at `offset`: what MESSAGE-INTEGRITY and FINGERPRINT cover.
std::vector<std::uint8_t> covered_prefix(std::span<const std::uint8_t> datagram, std::size_t offset,
                                         std::size_t attribute_len) {
    std::vector<std::uint8_t> prefix(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(offset));
    // The received length field may count attributes that came later, so it is rewritten in the
    // copy. With MESSAGE-INTEGRITY at offset 44 and a FINGERPRINT behind it, the field arrives as
    // 56, but the HMAC is taken over 44 - 20 + 24 = 48.
    put16(prefix, 2, offset - kStunHeaderLen + attribute_len);
    return prefix;
}

// SHA-1 produces 20 bytes, which is exactly the size of `mac`.
std::array<std::uint8_t, kStunIntegrityLen> hmac_sha1(std::string_view key, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, kStunIntegrityLen> mac{};
    unsigned int mac_len = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(), &mac_len);
    return mac;
}

std::uint32_t stun_crc(std::span<const std::uint8_t> data) {
    // The inner crc32 call with a null buffer returns zlib's starting value, which the outer call
    // then continues over the data.
    return static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()))) ^
           kFingerprintXor;
}

}  // namespace

// The first attribute of the type wins when it occurs more than once. The pointer refers into
// `attributes`, so it is valid only while that vector is unchanged and alive.
const StunAttribute* StunMessage::find(std::uint16_t attribute_type) const {
    const auto it = std::find_if(attributes.begin(), attributes.end(),
                                 [&](const StunAttribute& a) { return a.type == attribute_type; });
    return it == attributes.end() ? nullptr : &*it;
}

std::optional<std::string_view> StunMessage::username() const {
    const auto* a = find(kStunAttrUsername);
    if (!a) return std::nullopt;
    // The view refers to the stored attribute bytes and must not outlive this message.
    return std::string_view(reinterpret_cast<const char*>(a->value.data()), a->value.size());
}

std::optional<std::uint32_t> StunMessage::priority() const {
    const auto* a = find(kStunAttrPriority);
    // A value of any other size counts as absent, so callers cannot tell a malformed PRIORITY from
    // a missing one.
    if (!a || a->value.size() != 4) return std::nullopt;
    return be32(a->value, 0);
}

std::optional<std::uint64_t> StunMessage::tie_breaker(std::uint16_t attribute_type) const {
    const auto* a = find(attribute_type);
    if (!a || a->value.size() != 8) return std::nullopt;
    // The first four bytes are the high half of the 64-bit number.
    return static_cast<std::uint64_t>(be32(a->value, 0)) << 32 | be32(a->value, 4);
}

std::optional<udp::endpoint> StunMessage::xor_mapped_address() const {
    const auto* a = find(kStunAttrXorMappedAddress);
    if (!a) return std::nullopt;
    const auto mask = xor_mask_for(transaction_id);
    return read_address(a->value, mask);
}

std::optional<unsigned> StunMessage::error_code() const {
    const auto* a = find(kStunAttrErrorCode);
    if (!a || a->value.size() < 4) return std::nullopt;
    // The class sits in the low three bits of the third byte and the number in the fourth: bytes
    // 04 and 01 give 4 * 100 + 1 = 401. Classes outside 3 to 6 and numbers above 99 are refused.
    const unsigned error_class = a->value[2] & 0x07;
    const unsigned number = a->value[3];
    if (error_class < 3 || error_class > 6 || number > 99) return std::nullopt;
    return error_class * 100 + number;
}

std::optional<StunMessage> decode_stun_message(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < kStunHeaderLen || (datagram[0] & 0xC0) != 0) return std::nullopt;
    if (!std::equal(kStunMagicCookie.begin(), kStunMagicCookie.end(), datagram.begin() + 4)) return std::nullopt;
    const std::size_t length = be16(datagram, 2);
    // The exact match refuses both truncated datagrams and ones with trailing bytes. Together with
    // the multiple of 4 it also guarantees that the padding of the last attribute lies inside the
    // datagram.
    if (length % 4 != 0 || kStunHeaderLen + length != datagram.size()) return std::nullopt;

    StunMessage message;
    message.type = be16(datagram, 0);
    std::copy_n(datagram.begin() + 8, message.transaction_id.size(), message.transaction_id.begin());
    const std::size_t end = datagram.size();
    std::size_t at = kStunHeaderLen;
    while (at < end) {
        // Any bytes after a FINGERPRINT reach this check in the next round and reject the whole
        // message.
        if (message.fingerprint_offset || at + 4 > end) return std::nullopt;
        const std::uint16_t type = be16(datagram, at);
        const std::size_t value_len = be16(datagram, at + 2);
        // The length field counts the value without its padding, so this bounds the value itself
        // before subspan is taken.
        if (at + 4 + value_len > end) return std::nullopt;
        const auto value = datagram.subspan(at + 4, value_len);
        if (type == kStunAttrFingerprint) {
            if (value_len != 4) return std::nullopt;
            // Only the offset is recorded; FINGERPRINT is not put into `attributes`, so find()
            // does not return it.
            message.fingerprint_offset = at;
        } else if (!message.integrity_offset) {
            // This branch is entered only while no MESSAGE-INTEGRITY has been seen, so that
            // attribute itself is still stored, but later ones are skipped because the HMAC does
            // not cover them. Skipped attributes must still fit the datagram.
            if (type == kStunAttrMessageIntegrity) {
                if (value_len != kStunIntegrityLen) return std::nullopt;
                message.integrity_offset = at;
            }
            message.attributes.push_back({type, {value.begin(), value.end()}});
        }
        // Values are padded to a multiple of 4: a 5-byte value occupies 8 bytes, so the walk
        // advances by 12 with the attribute header.
        at += 4 + (value_len + 3) / 4 * 4;
    }
    return message;
}

// `datagram` must be the bytes `message` was decoded from, since the stored offset is meaningless
// in any other buffer.
bool stun_integrity_valid(std::span<const std::uint8_t> datagram, const StunMessage& message, std::string_view key) {
    if (!message.integrity_offset) return false;
    const std::size_t offset = *message.integrity_offset;
    if (offset + 4 + kStunIntegrityLen > datagram.size()) return false;
    const auto mac = hmac_sha1(key, covered_prefix(datagram, offset, 4 + kStunIntegrityLen));
    // CRYPTO_memcmp takes the same time wherever the first difference is, so the duration does not
    // reveal how many bytes of a guessed MAC were right.
    return CRYPTO_memcmp(mac.data(), datagram.data() + offset + 4, mac.size()) == 0;
}

bool stun_fingerprint_valid(std::span<const std::uint8_t> datagram, const StunMessage& message) {
    if (!message.fingerprint_offset) return false;
    const std::size_t offset = *message.fingerprint_offset;
    // Eight bytes are the attribute header of 4 and the CRC value of 4.
    if (offset + 8 > datagram.size()) return false;
    return stun_crc(covered_prefix(datagram, offset, 8)) == be32(datagram, offset + 4);
}

// The buffer starts as 20 zero bytes, so the length field is already right for a message without
// attributes.
StunMessageBuilder::StunMessageBuilder(std::uint16_t type, const StunTransactionId& transaction_id)
    : out_(kStunHeaderLen) {
    put16(out_, 0, type);
    std::copy(kStunMagicCookie.begin(), kStunMagicCookie.end(), out_.begin() + 4);
    std::copy(transaction_id.begin(), transaction_id.end(), out_.begin() + 8);
}

void StunMessageBuilder::set_length(std::size_t body_len) { put16(out_, 2, body_len); }

StunMessageBuilder& StunMessageBuilder::add(std::uint16_t attribute_type, std::span<const std::uint8_t> value) {
    append_be(out_, attribute_type, 2);
    // The unpadded size is written, and the zero bytes added below are not counted in it: a 5-byte
    // value is announced as 5 and followed by three zeros.
    append_be(out_, value.size(), 2);
    out_.insert(out_.end(), value.begin(), value.end());
    while (out_.size() % 4 != 0) out_.push_back(0);
    // Unlike the attribute's own length, the header's length includes the padding. Updating it on
    // every call keeps the buffer a well-formed message between calls.
    set_length(out_.size() - kStunHeaderLen);
    return *this;
}

StunMessageBuilder& StunMessageBuilder::add_text(std::uint16_t attribute_type, std::string_view value) {
    return add(attribute_type, std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

StunMessageBuilder& StunMessageBuilder::add_u32(std::uint16_t attribute_type, std::uint32_t value) {
    std::vector<std::uint8_t> bytes;
    append_be(bytes, value, 4);
    return add(attribute_type, bytes);
}

StunMessageBuilder& StunMessageBuilder::add_u64(std::uint16_t attribute_type, std::uint64_t value) {
    std::vector<std::uint8_t> bytes;
    append_be(bytes, value, 8);
    return add(attribute_type, bytes);
}

StunMessageBuilder& StunMessageBuilder::add_xor_mapped_address(const udp::endpoint& mapped) {
    StunTransactionId transaction_id;
    // The transaction id is read back from the header the constructor wrote, because the mask for
    // an IPv6 address depends on it.
    std::copy_n(out_.begin() + 8, transaction_id.size(), transaction_id.begin());
    const auto mask = xor_mask_for(transaction_id);
    std::vector<std::uint8_t> ip;
    if (mapped.address().is_v4()) {
        const auto b = mapped.address().to_v4().to_bytes();
        ip.assign(b.begin(), b.end());
    } else {
        const auto b = mapped.address().to_v6().to_bytes();
        ip.assign(b.begin(), b.end());
    }
    // The finished value is 8 bytes for IPv4 and 20 for IPv6, the layout read_address expects.
    std::vector<std::uint8_t> value = {0x00, ip.size() == 4 ? kFamilyV4 : kFamilyV6};
    append_be(value, mapped.port() ^ (mask[0] << 8 | mask[1]), 2);
    for (std::size_t i = 0; i < ip.size(); ++i) value.push_back(ip[i] ^ mask[i]);
    return add(kStunAttrXorMappedAddress, value);
}

StunMessageBuilder& StunMessageBuilder::add_error_code(unsigned code, std::string_view reason) {
    // Code 401 is stored as the bytes 4 and 1 after two zero bytes, which StunMessage::error_code
    // puts together again. The reason text follows without a terminator.
    std::vector<std::uint8_t> value = {0, 0, static_cast<std::uint8_t>(code / 100),
                                       static_cast<std::uint8_t>(code % 100)};
    value.insert(value.end(), reason.begin(), reason.end());
    return add(kStunAttrErrorCode, value);
}

// The order is fixed: MESSAGE-INTEGRITY comes first, so the FINGERPRINT covers it too, and
// decode_stun_message accepts a FINGERPRINT only at the end.
std::vector<std::uint8_t> StunMessageBuilder::finish(std::optional<std::string_view> integrity_key,
                                                     bool fingerprint) {
    if (integrity_key) {
        // The length must already count the attribute about to be added when the HMAC is taken,
        // because the receiver computes it that way. With 24 bytes of attributes the field becomes
        // 24 + 4 + 20 = 48 here, and 56 before the CRC if a fingerprint follows.
        set_length(out_.size() - kStunHeaderLen + 4 + kStunIntegrityLen);
        const auto mac = hmac_sha1(*integrity_key, out_);
        append_be(out_, kStunAttrMessageIntegrity, 2);
        append_be(out_, kStunIntegrityLen, 2);
        out_.insert(out_.end(), mac.begin(), mac.end());
    }
    if (fingerprint) {
        // As with the HMAC, the length includes the 8 bytes of FINGERPRINT before the CRC is
        // computed.
        set_length(out_.size() - kStunHeaderLen + 8);
        const auto crc = stun_crc(out_);
        append_be(out_, kStunAttrFingerprint, 2);
        append_be(out_, 4, 2);
        append_be(out_, crc, 4);
    }
    // `out_` is a member, so without std::move the return would copy the buffer.
    return std::move(out_);
}

std::array<std::uint8_t, kStunHeaderLen> build_stun_binding_request(const StunTransactionId& transaction_id) {
    // Zero initialisation also supplies the length field, which stays 0 because no attributes
    // follow.
    std::array<std::uint8_t, kStunHeaderLen> out{};
    out[0] = kStunBindingRequest >> 8;
    out[1] = kStunBindingRequest & 0xFF;
    std::copy(kStunMagicCookie.begin(), kStunMagicCookie.end(), out.begin() + 4);
    std::copy(transaction_id.begin(), transaction_id.end(), out.begin() + 8);
    return out;
}

std::optional<udp::endpoint> parse_stun_binding_response(std::span<const std::uint8_t> datagram,
                                                         const StunTransactionId& transaction_id) {
    if (datagram.size() < kStunHeaderLen || be16(datagram, 0) != kStunBindingSuccess) return std::nullopt;
    if (!std::equal(kStunMagicCookie.begin(), kStunMagicCookie.end(), datagram.begin() + 4)) return std::nullopt;
    const std::size_t length = be16(datagram, 2);
    // Bytes beyond the announced length are tolerated and ignored here, whereas
    // decode_stun_message refuses them.
    if (kStunHeaderLen + length > datagram.size()) return std::nullopt;
    // Matching the id ties the reply to the request that was sent, so a late answer to another
    // request is not taken for this one.
    if (!std::equal(transaction_id.begin(), transaction_id.end(), datagram.begin() + 8)) return std::nullopt;
    if (length < kMinMessageLen) return std::nullopt;

    // XOR-MAPPED-ADDRESS masks the port and an IPv4 address with the cookie, an IPv6 address
    // with the cookie followed by the transaction id.
    const auto xor_mask = xor_mask_for(transaction_id);
    const std::array<std::uint8_t, 16> no_mask{};

    // The two kinds are kept apart so that the XOR form wins whatever order they arrive in. Within
    // one kind the last usable attribute wins, and an unusable one does not erase an earlier
    // result.
    std::optional<udp::endpoint> xor_mapped;
    std::optional<udp::endpoint> mapped;
    const std::size_t end = kStunHeaderLen + length;
    std::size_t at = kStunHeaderLen;
    while (at + 4 <= end) {
        const std::uint16_t type = be16(datagram, at);
        const std::size_t value_len = be16(datagram, at + 2);
        // Leaving the loop instead of returning keeps an address that was found before the broken
        // attribute.
        if (at + 4 + value_len > end) break;
        const auto value = datagram.subspan(at + 4, value_len);
        if (type == kStunAttrXorMappedAddress || type == kXorMappedAddressOld) {
            if (auto found = read_address(value, xor_mask)) xor_mapped = found;
        } else if (type == kStunAttrMappedAddress) {
            if (auto found = read_address(value, no_mask)) mapped = found;
        }
        // The length need not be a multiple of 4 here, so rounding up can carry `at` past `end`;
        // the loop condition then stops the walk.
        at += 4 + (value_len + 3) / 4 * 4;
    }
    return xor_mapped ? xor_mapped : mapped;
}

std::optional<StunTransactionId> parse_stun_binding_request(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < kStunHeaderLen || be16(datagram, 0) != kStunBindingRequest) return std::nullopt;
    if (!std::equal(kStunMagicCookie.begin(), kStunMagicCookie.end(), datagram.begin() + 4)) return std::nullopt;
    const std::size_t length = be16(datagram, 2);
    // An exact length is required, as in decode_stun_message, but the attributes are not walked,
    // so a request with malformed ones still yields its id.
    if (length % 4 != 0 || kStunHeaderLen + length != datagram.size()) return std::nullopt;
    StunTransactionId transaction_id;
    std::copy_n(datagram.begin() + 8, transaction_id.size(), transaction_id.begin());
    return transaction_id;
}

std::vector<std::uint8_t> build_stun_binding_response(const StunTransactionId& transaction_id,
                                                      const udp::endpoint& mapped) {
    // Without integrity or fingerprint, the reply is 20 + 4 + 8 = 32 bytes for an IPv4 address and
    // 44 for IPv6.
    return StunMessageBuilder(kStunBindingSuccess, transaction_id).add_xor_mapped_address(mapped).finish(std::nullopt, false);
}

}  // namespace quorvi::wan
