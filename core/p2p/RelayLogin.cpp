/*
 * Builds, signs and verifies the message that ties a login to one challenge and one host. Signing
 * and verifying both go through relay_login_message(), so the two sides agree only if they pass
 * the same challenge and the same host bytes.
 */
#include "core/p2p/RelayLogin.hpp"

#include "core/identity/Random.hpp"
#include "core/identity/Text.hpp"

#include <algorithm>

namespace quorvi::p2p {

RelayChallenge new_relay_challenge() {
    RelayChallenge challenge{};
    identity::random_fill(challenge);
    return challenge;
}

std::string normalize_relay_host(std::string_view host) {
    // Brackets go first, so "[::1]" becomes "::1"; a lone "[" is too short to be stripped.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    while (host.ends_with('.')) host.remove_suffix(1);
    return identity::ascii_lowercase(host);
}

std::string relay_host_from_host_header(std::string_view header) {
    header = identity::trim_unicode_whitespace(header);
    if (header.starts_with('[')) {
        // An IPv6 address has colons of its own, so the closing bracket marks the end of the host:
        // "[::1]:443" is cut to "[::1]", then normalized to "::1".
        const auto close = header.find(']');
        return normalize_relay_host(close == std::string_view::npos ? header : header.substr(0, close + 1));
    }
    const auto colon = header.find(':');
    return normalize_relay_host(colon == std::string_view::npos ? header : header.substr(0, colon));
}

std::vector<std::uint8_t> relay_login_message(const RelayChallenge& challenge, std::string_view host) {
    // The host is signed as given; callers must normalize it first.
    std::vector<std::uint8_t> message(kRelayLoginPrefix.size() + challenge.size() + host.size());
    auto out = std::copy(kRelayLoginPrefix.begin(), kRelayLoginPrefix.end(), message.begin());
    out = std::copy(challenge.begin(), challenge.end(), out);
    std::copy(host.begin(), host.end(), out);
    return message;
}

RelayLoginFrame sign_relay_login(const identity::Ed25519SecretKey& key, const RelayChallenge& challenge,
                                 std::string_view host) {
    return {key.public_key(), key.sign(relay_login_message(challenge, host))};
}

bool verify_relay_login(const RelayLoginFrame& login, const RelayChallenge& challenge, std::string_view host) {
    return identity::ed25519_verify_strict(login.key, relay_login_message(challenge, host), login.signature);
}

}  // namespace quorvi::p2p
