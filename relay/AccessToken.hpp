#pragma once

// The relay's access token: read once from a file, kept only as its SHA-256 digest, and compared
// in constant time with the bearer token of an upgrade request. Never logged.

#include "core/identity/Encoding.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace quorvi::relay {

class AccessToken {
public:
    // The file's text with white space trimmed from both ends; an error (naming the file, never
    // its content) when it cannot be read or holds nothing else.
    static std::expected<AccessToken, std::string> load(const std::string& path);
    static AccessToken from_text(std::string_view token);

    // Whether an Authorization header value is "Bearer <token>" with this token (scheme in any
    // case). Takes the same time whatever the header holds, up to hashing its length.
    bool accepts(std::string_view authorization) const;

private:
    explicit AccessToken(identity::Sha256Digest digest) : digest_(digest) {}

    identity::Sha256Digest digest_;
};

}  // namespace quorvi::relay
