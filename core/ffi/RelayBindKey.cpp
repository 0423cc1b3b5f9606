/*
 * Builds the comparable bind key from the WAN settings.
 */
#include "core/ffi/RelayBindKey.hpp"

#include "core/identity/Text.hpp"

namespace quorvi::ffi {

RelayBindKey RelayBindKey::from_wan(const identity::WanConfig& wan) {
    // Both texts are trimmed, so whitespace added around them leaves the key equal and causes no
    // rebind.
    return RelayBindKey{
        .relay_url = std::string(identity::trim_unicode_whitespace(wan.relay_url)),
        .relay_auth_token = std::string(identity::trim_unicode_whitespace(wan.relay_auth_token)),
        .enable_public_fallback = wan.enable_public_fallback,
        .allow_insecure_tls = wan.allow_insecure_tls,
    };
}

}  // namespace quorvi::ffi
