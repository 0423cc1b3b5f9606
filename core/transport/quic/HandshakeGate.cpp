/*
 * Decides what a server does with a client's first packet: start a handshake, ask for a Retry,
 * refuse it, or reject its token. The verdict comes from the handshakes now in progress, in total
 * and per source address, with address-validated clients counted apart from the rest. admit only
 * reads these counts; started raises them and ended lowers them, so the two must be paired with
 * the same handshake pointer. Retry tokens are made and checked with a random key that rotates as
 * packets arrive.
 */
#include "core/transport/quic/HandshakeGate.hpp"

#include <gnutls/crypto.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2_crypto.h>

namespace quorvi::quic::detail {

HandshakeGate::HandshakeGate(HandshakeLimits limits) : limits_(limits) {}

std::string HandshakeGate::address_of(const sockaddr* from, socklen_t from_length) {
    // The IP address without the port: one host is one source, whatever ports it uses.
    if (from->sa_family == AF_INET && from_length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(from);
        return std::string(reinterpret_cast<const char*>(&in->sin_addr), sizeof(in->sin_addr));
    }
    // IPv4 keys are 4 bytes and IPv6 keys 16, so the two families cannot collide in the map.
    if (from->sa_family == AF_INET6 && from_length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(from);
        return std::string(reinterpret_cast<const char*>(&in6->sin6_addr), sizeof(in6->sin6_addr));
    }
    return std::string(reinterpret_cast<const char*>(from), static_cast<std::size_t>(from_length));
}

void HandshakeGate::rotate(ngtcp2_tstamp now) {
    if (keyed_ && now - key_since_ < kKeyLifetime) return;
    // Tokens live far shorter than a key, so the previous key covers every token still valid.
    previous_key_ = key_;
    // On the first call no key existed yet, so previous_key_ holds nothing usable and must not
    // verify tokens.
    has_previous_ = keyed_;
    gnutls_rnd(GNUTLS_RND_KEY, key_.data(), key_.size());
    key_since_ = now;
    keyed_ = true;
}

HandshakeGate::Admission HandshakeGate::admit(const ngtcp2_pkt_hd& hd, const sockaddr* from, socklen_t from_length,
                                              ngtcp2_tstamp now) {
    rotate(now);
    // Uses find, not operator[], so a packet that starts nothing leaves no entry behind.
    const auto it = per_address_.find(address_of(from, from_length));
    const Counts from_address = it == per_address_.end() ? Counts{} : it->second;
    Admission a;
    if (hd.token.len > 0 && hd.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
        const auto verify = [&](const Key& key) {
            return ngtcp2_crypto_verify_retry_token(&a.original_dcid, hd.token.base, hd.token.len, key.data(),
                                                    key.size(), hd.version, from, from_length, &hd.dcid,
                                                    kTokenLifetime, now) == 0;
        };
        // A token made just before a rotation fails under key_ but still passes under
        // previous_key_.
        if (!verify(key_) && !(has_previous_ && verify(previous_key_))) {
            a.verdict = Verdict::InvalidToken;
            return a;
        }
        a.validated = true;
        // Only validated handshakes count against the address here. With max_per_address 2, two
        // unvalidated ones leave a token holder free to start, while two validated ones get it
        // refused.
        a.verdict = handshakes_.size() >= limits_.max_in_progress || from_address.validated >= limits_.max_per_address
                        ? Verdict::Refuse
                        : Verdict::Start;
        return a;
    }
    // Any other token (we hand out none) proves nothing.
    a.verdict = handshakes_.size() >= limits_.validate_above || from_address.unvalidated >= limits_.max_per_address
                    ? Verdict::Retry
                    : Verdict::Start;
    return a;
}

std::size_t HandshakeGate::make_retry_token(std::uint8_t* out, const sockaddr* to, socklen_t to_length,
                                            const ngtcp2_cid& retry_scid, const ngtcp2_cid& original_dcid,
                                            ngtcp2_tstamp now) {
    rotate(now);
    const auto n = ngtcp2_crypto_generate_retry_token(out, key_.data(), key_.size(), NGTCP2_PROTO_VER_V1, to,
                                                      to_length, &retry_scid, &original_dcid, now);
    // Zero tells the caller that no token was written.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void HandshakeGate::started(const void* handshake, const sockaddr* from, socklen_t from_length, bool validated) {
    auto address = address_of(from, from_length);
    auto& counts = per_address_[address];
    ++(validated ? counts.validated : counts.unvalidated);
    // The address is kept because ended receives only the pointer. It is moved last, after the
    // count lookup has used it.
    handshakes_.emplace(handshake, Started{std::move(address), validated});
}

void HandshakeGate::ended(const void* handshake) {
    const auto it = handshakes_.find(handshake);
    // Unknown or already ended handshakes are ignored, so a repeated call cannot lower a count
    // twice.
    if (it == handshakes_.end()) return;
    if (auto a = per_address_.find(it->second.address); a != per_address_.end()) {
        auto& counts = a->second;
        --(it->second.validated ? counts.validated : counts.unvalidated);
        // Dropping empty entries keeps the map no larger than the set of running handshakes.
        if (counts.validated == 0 && counts.unvalidated == 0) per_address_.erase(a);
    }
    handshakes_.erase(it);
}

// The keys stay, so Retry tokens already sent still verify.
void HandshakeGate::clear() {
    handshakes_.clear();
    per_address_.clear();
}

}  // namespace quorvi::quic::detail
