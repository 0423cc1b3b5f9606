#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include <sys/socket.h>

#include <ngtcp2/ngtcp2.h>

#include "core/transport/quic/QuicConfig.hpp"

namespace quorvi::quic::detail {

// Decides what a server does with a client's first Initial, so that handshakes in progress stay
// bounded however many Initials arrive: below the validation threshold a new handshake starts
// at once; above it (or above the per-address share) the client must first prove its address
// with a Retry round trip, which costs a spoofed source one small stateless packet; a validated
// client beyond the caps is refused at once. Per address, unvalidated and validated handshakes
// are counted apart, so that Initials sent in a host's name do not lock the host itself out. Retry tokens are sealed with a key that is replaced
// every `kKeyLifetime`; tokens of the previous key stay readable.
class HandshakeGate {
public:
    enum class Verdict {
        Start,         // start the handshake
        Retry,         // answer with a Retry carrying `make_retry_token`'s token
        Refuse,        // answer with CONNECTION_CLOSE (CONNECTION_REFUSED)
        InvalidToken,  // a Retry token that is forged, expired or for another address
    };
    struct Admission {
        Verdict verdict = Verdict::Start;
        // For Start after a Retry: the connection ID of the client's very first Initial.
        bool validated = false;
        ngtcp2_cid original_dcid{};
    };

    static constexpr ngtcp2_duration kTokenLifetime = 10 * NGTCP2_SECONDS;
    static constexpr ngtcp2_duration kKeyLifetime = 60 * NGTCP2_SECONDS;

    explicit HandshakeGate(HandshakeLimits limits);

    Admission admit(const ngtcp2_pkt_hd& hd, const sockaddr* from, socklen_t from_length, ngtcp2_tstamp now);
    // Writes the token of a Retry to `out` (NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN bytes); 0 on failure.
    std::size_t make_retry_token(std::uint8_t* out, const sockaddr* to, socklen_t to_length,
                                 const ngtcp2_cid& retry_scid, const ngtcp2_cid& original_dcid, ngtcp2_tstamp now);

    // A handshake started from `from`, and its end (completed, failed or dropped); both by key.
    void started(const void* handshake, const sockaddr* from, socklen_t from_length, bool validated);
    void ended(const void* handshake);
    void clear();
    std::size_t in_progress() const noexcept { return handshakes_.size(); }
    bool in_progress(const void* handshake) const { return handshakes_.contains(handshake); }

private:
    using Key = std::array<std::uint8_t, 32>;
    static std::string address_of(const sockaddr* from, socklen_t from_length);
    void rotate(ngtcp2_tstamp now);

    HandshakeLimits limits_;
    Key key_{};
    Key previous_key_{};
    bool has_previous_ = false;
    ngtcp2_tstamp key_since_ = 0;
    bool keyed_ = false;
    struct Started {
        std::string address;
        bool validated = false;
    };
    struct Counts {
        std::size_t unvalidated = 0;
        std::size_t validated = 0;
    };
    std::unordered_map<const void*, Started> handshakes_;
    std::unordered_map<std::string, Counts> per_address_;
};

}  // namespace quorvi::quic::detail
