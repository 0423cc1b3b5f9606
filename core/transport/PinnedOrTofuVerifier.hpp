#pragma once

// The LAN client's check of a host certificate: a pinned SHA-256 fingerprint, or trust on first
// use when no pin is known. Only the chain of trust is replaced; TLS still checks that the host
// holds the private key of the certificate it presents.

#include "core/error/QuorviError.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvi::quic {
class Connection;
}

namespace quorvi::transport {

class PinnedOrTofuVerifier {
public:
    // Absent or empty: trust on first use. Otherwise the pin exactly as given: neither trimmed
    // nor case-folded (the comparison ignores ASCII case only).
    explicit PinnedOrTofuVerifier(std::optional<std::string> expected_fingerprint)
        : expected_fingerprint_(std::move(expected_fingerprint)) {}

    const std::optional<std::string>& expected_fingerprint() const { return expected_fingerprint_; }

    // Checks the computed fingerprint of the presented leaf certificate against the pin.
    // Failure: a TLS error "TLS certificate fingerprint mismatch: expected {}, got {}".
    Result<void> check_fingerprint(std::string_view actual) const;

    // Checks the presented leaf certificate (DER); intermediates, server name, OCSP data and
    // time play no part.
    Result<void> check_leaf(std::span<const std::uint8_t> leaf_der) const;

private:
    std::optional<std::string> expected_fingerprint_;
};

// The fingerprint of the peer's leaf certificate on a LAN connection (SHA-256 of its DER as 64
// lowercase hex digits), or nothing when the peer presented no certificate.
std::optional<std::string> extract_lan_peer_cert_fingerprint(const quic::Connection& connection);

// ASCII-case-insensitive equality of two texts of the same length; other bytes compare exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace quorvi::transport
