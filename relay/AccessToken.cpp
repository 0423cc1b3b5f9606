/*
 * Checks bearer tokens by digest. load trims a file's text and passes it to from_text, which
 * hashes it. accepts hashes the offered text the same way, so the two meet only as 32-byte
 * digests.
 */
#include "relay/AccessToken.hpp"

#include "core/identity/Text.hpp"

#include <fstream>
#include <sstream>

#include <sodium.h>

namespace quorvi::relay {

std::expected<AccessToken, std::string> AccessToken::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot read the access token file " + path);
    std::ostringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    const auto token = identity::trim_unicode_whitespace(content);
    if (token.empty()) {
        return std::unexpected("the access token file " + path + " holds no token");
    }
    // Hashed before the wipe below overwrites the text.
    auto loaded = from_text(token);
    sodium_memzero(content.data(), content.size());
    return loaded;
}

AccessToken AccessToken::from_text(std::string_view token) { return AccessToken(identity::sha256(identity::as_bytes(token))); }

bool AccessToken::accepts(std::string_view authorization) const {
    constexpr std::string_view kScheme = "bearer ";
    const bool scheme_ok = authorization.size() >= kScheme.size() &&
                           identity::ascii_lowercase(authorization.substr(0, kScheme.size())) == kScheme;
    const auto offered = scheme_ok ? authorization.substr(kScheme.size()) : std::string_view{};
    // Comparing digests keeps the comparison's time independent of where the texts differ.
    const auto digest = identity::sha256(identity::as_bytes(offered));
    // The digest comparison stands first so that && cannot skip it when the scheme is wrong: a
    // refused scheme costs a comparison too.
    return crypto_verify_32(digest.data(), digest_.data()) == 0 && scheme_ok;
}

}  // namespace quorvi::relay
