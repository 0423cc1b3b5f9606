/*
 * Accepts or rejects a host certificate by comparing SHA-256 hex texts: check_leaf hashes the DER
 * bytes and passes the result to check_fingerprint. extract_lan_peer_cert_fingerprint applies the
 * same hash to an established connection's certificate, so its result can serve as a later pin.
 */
#include "core/transport/PinnedOrTofuVerifier.hpp"

#include "core/identity/Encoding.hpp"
#include "core/transport/quic/QuicConnection.hpp"

#include <fmt/format.h>

namespace quorvi::transport {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Equal lengths keep b[i] in range below; they also mean a pin with a trailing space never
    // matches.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

Result<void> PinnedOrTofuVerifier::check_fingerprint(std::string_view actual) const {
    if (!expected_fingerprint_ || expected_fingerprint_->empty()) return ok();
    if (equal_ignoring_ascii_case(*expected_fingerprint_, actual)) return ok();
    return fail(QuorviError::tls(fmt::format("TLS certificate fingerprint mismatch: expected {}, got {}",
                                             *expected_fingerprint_, actual)));
}

Result<void> PinnedOrTofuVerifier::check_leaf(std::span<const std::uint8_t> leaf_der) const {
    // Repeats the test in check_fingerprint so that no hash is computed when there is no pin.
    if (!expected_fingerprint_ || expected_fingerprint_->empty()) return ok();
    return check_fingerprint(identity::sha256_hex(leaf_der));
}

std::optional<std::string> extract_lan_peer_cert_fingerprint(const quic::Connection& connection) {
    const auto& leaf = connection.peer_certificate();
    if (leaf.empty()) return std::nullopt;
    return identity::sha256_hex(leaf);
}

}  // namespace quorvi::transport
