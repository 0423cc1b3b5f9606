/*
 * Turns ping, pong and call-me messages into bytes and back, and encrypts those bytes for one
 * peer. A sender runs encode_sealed_body and then SealedBox::seal; a receiver can use
 * sealed_sender to pick the peer's SealedBox, then open, then decode_sealed_body. The coding
 * functions hold no state, while a SealedBox keeps the shared key that between computed and uses
 * it in both directions. Decoding gives either a complete message or one error.
 */
#include "core/p2p/SealedMessage.hpp"

#include "core/identity/Encoding.hpp"

#include <algorithm>
#include <cstring>

#include <sodium.h>

namespace quorvi::p2p {
namespace {

using boost::asio::ip::address;
using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;
using boost::asio::ip::udp;

enum : std::uint8_t { kPing = 0x01, kPong = 0x02, kCallMe = 0x03 };
enum : std::uint8_t { kNoAddress = 0x00, kFamily4 = 0x04, kFamily6 = 0x06 };
// The type byte and the 12-byte txid. A pong starts the same way, so decoding also uses this as
// the offset of its address.
constexpr std::size_t kPingMinLen = 1 + 12;

static_assert(crypto_box_NONCEBYTES == kSealedNonceLen);
static_assert(crypto_box_MACBYTES == kSealedMacLen);
static_assert(crypto_box_BEFORENMBYTES == 32);

void put_address(std::vector<std::uint8_t>& out, const udp::endpoint& ep) {
    auto ip = ep.address();
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
    if (ip.is_v4()) {
        out.push_back(kFamily4);
        const auto b = ip.to_v4().to_bytes();
        out.insert(out.end(), b.begin(), b.end());
    } else {
        out.push_back(kFamily6);
        const auto b = ip.to_v6().to_bytes();
        out.insert(out.end(), b.begin(), b.end());
    }
    out.push_back(static_cast<std::uint8_t>(ep.port() >> 8));
    out.push_back(static_cast<std::uint8_t>(ep.port() & 0xFF));
}

// Reads one address at `pos`, moving it past.
std::expected<udp::endpoint, SealedBodyError> get_address(std::span<const std::uint8_t> b, std::size_t& pos) {
    if (pos >= b.size()) return std::unexpected(SealedBodyError::bad_length);
    const std::uint8_t family = b[pos];
    const std::size_t len = family == kFamily4 ? 4 : family == kFamily6 ? 16 : 0;
    // The no-address tag ends here too: decode_sealed_body accepts it itself, as the last byte of
    // a pong, before calling this.
    if (len == 0) return std::unexpected(SealedBodyError::bad_address);
    // pos is below b.size() here, so the subtraction can't wrap. The tag, address and port need 7
    // or 19 bytes together.
    if (b.size() - pos < 1 + len + 2) return std::unexpected(SealedBodyError::bad_length);
    const auto* p = b.data() + pos + 1;
    address ip;
    if (len == 4) {
        address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), p, 4);
        ip = address_v4(bytes);
    } else {
        address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), p, 16);
        const address_v6 v6(bytes);
        // One address, one form: a mapped IPv4 address is the IPv4 address (as put_address writes it).
        ip = v6.is_v4_mapped() ? address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6))
                               : address(v6);
    }
    const auto port = static_cast<std::uint16_t>((p[len] << 8) | p[len + 1]);
    if (port == 0) return std::unexpected(SealedBodyError::bad_address);
    // Moved last, so a failed read leaves pos where it was.
    pos += 1 + len + 2;
    return udp::endpoint(ip, port);
}

}  // namespace

std::string_view sealed_body_error_text(SealedBodyError error) noexcept {
    switch (error) {
    case SealedBodyError::empty: return "empty sealed body";
    case SealedBodyError::unknown_type: return "unknown sealed message type";
    case SealedBodyError::bad_length: return "sealed body of the wrong length";
    case SealedBodyError::bad_padding: return "ping padding not zero";
    case SealedBodyError::bad_address: return "unusable address in sealed body";
    case SealedBodyError::too_many: return "too many call-me candidates";
    }
    return "sealed body error";
}

std::vector<std::uint8_t> encode_sealed_body(const SealedBody& body) {
    std::vector<std::uint8_t> out;
    if (const auto* ping = std::get_if<SealedPing>(&body)) {
        out.push_back(kPing);
        out.insert(out.end(), ping->txid.begin(), ping->txid.end());
        // out already holds 13 bytes, so this can add zeros but not cut: a body_length of 32 adds
        // 19, and one of 5 leaves the 13.
        out.resize(std::max(ping->body_length, kPingMinLen), 0);
    } else if (const auto* pong = std::get_if<SealedPong>(&body)) {
        out.push_back(kPong);
        out.insert(out.end(), pong->txid.begin(), pong->txid.end());
        if (pong->seen) {
            put_address(out, *pong->seen);
        } else {
            out.push_back(kNoAddress);
        }
    } else {
        const auto& call = std::get<SealedCallMe>(body);
        // The cap keeps the count within one byte and within what the decoder accepts: 40
        // candidates are written with a count of 32.
        const std::size_t n = std::min(call.candidates.size(), kMaxCallMeCandidates);
        out.push_back(kCallMe);
        out.push_back(static_cast<std::uint8_t>(n));
        for (std::size_t i = 0; i < n; ++i) put_address(out, call.candidates[i]);
    }
    return out;
}

std::expected<SealedBody, SealedBodyError> decode_sealed_body(std::span<const std::uint8_t> b) {
    if (b.empty()) return std::unexpected(SealedBodyError::empty);
    switch (b[0]) {
    case kPing: {
        if (b.size() < kPingMinLen) return std::unexpected(SealedBodyError::bad_length);
        SealedPing ping;
        std::copy_n(b.begin() + 1, 12, ping.txid.begin());
        if (!std::all_of(b.begin() + kPingMinLen, b.end(), [](std::uint8_t x) { return x == 0; })) {
            return std::unexpected(SealedBodyError::bad_padding);
        }
        ping.body_length = b.size();
        return ping;
    }
    case kPong: {
        if (b.size() < kPingMinLen) return std::unexpected(SealedBodyError::bad_length);
        SealedPong pong;
        std::copy_n(b.begin() + 1, 12, pong.txid.begin());
        std::size_t pos = kPingMinLen;
        // A 14-byte body. With more bytes after the zero tag this test fails, and get_address
        // reports bad_address.
        if (b.size() == pos + 1 && b[pos] == kNoAddress) return pong;
        auto seen = get_address(b, pos);
        if (!seen) return std::unexpected(seen.error());
        if (pos != b.size()) return std::unexpected(SealedBodyError::bad_length);
        pong.seen = *seen;
        return pong;
    }
    case kCallMe: {
        if (b.size() < 2) return std::unexpected(SealedBodyError::bad_length);
        const std::size_t n = b[1];
        // Checked before the loop, so a count byte of 200 fails before an address is read. A count
        // of 0 gives an empty list.
        if (n > kMaxCallMeCandidates) return std::unexpected(SealedBodyError::too_many);
        SealedCallMe call;
        std::size_t pos = 2;
        for (std::size_t i = 0; i < n; ++i) {
            auto ep = get_address(b, pos);
            if (!ep) return std::unexpected(ep.error());
            call.candidates.push_back(*ep);
        }
        if (pos != b.size()) return std::unexpected(SealedBodyError::bad_length);
        return call;
    }
    default: return std::unexpected(SealedBodyError::unknown_type);
    }
}

std::optional<identity::Ed25519PublicKey> sealed_sender(std::span<const std::uint8_t> d) {
    // The length test comes first so that the magic comparison can't read past the end. The least
    // length is 78 bytes, a sealed empty body.
    if (d.size() < kSealedOverhead || !std::equal(kSealedMagic.begin(), kSealedMagic.end(), d.begin())) {
        return std::nullopt;
    }
    identity::Ed25519PublicKey key;
    std::copy_n(d.begin() + kSealedMagic.size(), key.size(), key.begin());
    return key;
}

// Expands our seed into an Ed25519 key pair, converts both sides to X25519 and derives the shared
// key; the peer gets the same key from its side. The expanded key and our_x are wiped on the
// failure paths as well.
std::optional<SealedBox> SealedBox::between(const identity::Ed25519SecretKey& ours,
                                            const identity::Ed25519PublicKey& theirs) {
    identity::ensure_sodium();
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> expanded{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    crypto_sign_seed_keypair(pk.data(), expanded.data(), ours.secret_bytes().data());
    std::array<std::uint8_t, crypto_scalarmult_curve25519_BYTES> our_x{};
    std::array<std::uint8_t, crypto_scalarmult_curve25519_BYTES> their_x{};
    const int converted = crypto_sign_ed25519_sk_to_curve25519(our_x.data(), expanded.data());
    sodium_memzero(expanded.data(), expanded.size());
    if (converted != 0 || crypto_sign_ed25519_pk_to_curve25519(their_x.data(), theirs.data()) != 0) {
        sodium_memzero(our_x.data(), our_x.size());
        return std::nullopt;
    }
    SealedBox box;
    // Fails when the X25519 result is all zeros, as it is for a public key of small order. our_x
    // is wiped before rc is looked at.
    const int rc = crypto_box_beforenm(box.shared_.data(), their_x.data(), our_x.data());
    sodium_memzero(our_x.data(), our_x.size());
    if (rc != 0) return std::nullopt;
    box.ours_ = ours.public_key();
    box.theirs_ = theirs;
    return box;
}

// sodium_memzero isn't optimised away, as a plain fill of a dying object could be. Copies hold
// their own shared_ and wipe it themselves.
SealedBox::~SealedBox() { sodium_memzero(shared_.data(), shared_.size()); }

std::vector<std::uint8_t> SealedBox::seal(std::span<const std::uint8_t> body) const {
    std::vector<std::uint8_t> out(kSealedOverhead + body.size());
    std::copy(kSealedMagic.begin(), kSealedMagic.end(), out.begin());
    std::copy(ours_.begin(), ours_.end(), out.begin() + kSealedMagic.size());
    auto* nonce = out.data() + kSealedMagic.size() + ours_.size();
    // The key stays the same for the life of the box, so a nonce must not repeat; 24 random bytes
    // make that unlikely enough to need no counter.
    randombytes_buf(nonce, kSealedNonceLen);
    // Writes the 16-byte tag and then the ciphertext from offset 62, filling out to its end: a
    // 32-byte body makes a 110-byte datagram.
    crypto_box_easy_afternm(out.data() + kSealedHeaderLen, body.data(), body.size(), nonce, shared_.data());
    return out;
}

std::optional<std::vector<std::uint8_t>> SealedBox::open(std::span<const std::uint8_t> d,
                                                         std::array<std::uint8_t, kSealedNonceLen>* nonce) const {
    const auto sender = sealed_sender(d);
    // Past this line d has at least 78 bytes, so the offset of n is in range and the length below
    // can't wrap.
    if (!sender || *sender != theirs_) return std::nullopt;
    const auto* n = d.data() + kSealedMagic.size() + theirs_.size();
    const std::size_t length = d.size() - kSealedOverhead;
    // data() of an empty vector may be null, so an empty body gets one spare byte, which the
    // resize below drops.
    std::vector<std::uint8_t> body(std::max<std::size_t>(length, 1));
    if (crypto_box_open_easy_afternm(body.data(), d.data() + kSealedHeaderLen, d.size() - kSealedHeaderLen, n,
                                     shared_.data()) != 0) {
        return std::nullopt;
    }
    body.resize(length);
    // Copied only after the tag has been verified; on failure the caller's array is left
    // untouched.
    if (nonce != nullptr) std::copy_n(n, kSealedNonceLen, nonce->begin());
    return body;
}

}  // namespace quorvi::p2p
