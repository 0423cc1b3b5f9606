/*
 * Formats one queued OpenSSL error as a string; longer text is cut to fit the 256-byte buffer.
 */
#include "core/wan/OpenSslError.hpp"

#include <openssl/err.h>

namespace quorvi::wan {

std::string openssl_error_text() {
    const unsigned long code = ERR_get_error();
    if (code == 0) return "unknown TLS library error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace quorvi::wan
