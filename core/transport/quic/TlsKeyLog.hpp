#pragma once

#include <string>

#include <gnutls/gnutls.h>

namespace quorvi::quic {

// The file to which the TLS secrets of every handshake are appended in the NSS key log format
// (the SSLKEYLOGFILE format), so that packet captures can be decrypted by tests and diagnosis
// tools. Empty writes nothing. Until the first call it is the SSLKEYLOGFILE environment
// variable; a call takes effect for the secrets derived after it, in every connection.
void set_tls_key_log_file(std::string path);

namespace detail {
// Makes the session report its secrets to the key log file above.
void install_key_log(gnutls_session_t session);
}  // namespace detail

}  // namespace quorvi::quic
