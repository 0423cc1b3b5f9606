#include "core/handshake/AccessPassword.hpp"

#include "core/identity/Encoding.hpp"

#include <sodium.h>

namespace quorvi::handshake {

bool access_password_matches(std::string_view presented, std::string_view access_code) {
    // Digests of equal length compared in constant time: the comparison does not stop at the
    // first differing byte, nor at a difference in length.
    auto presented_digest = identity::sha256(identity::as_bytes(presented));
    auto code_digest = identity::sha256(identity::as_bytes(access_code));
    const bool equal = sodium_memcmp(presented_digest.data(), code_digest.data(), code_digest.size()) == 0;
    sodium_memzero(presented_digest.data(), presented_digest.size());
    sodium_memzero(code_digest.data(), code_digest.size());
    return equal && !access_code.empty();
}

}  // namespace quorvi::handshake
