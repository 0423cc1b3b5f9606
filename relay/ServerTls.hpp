#pragma once

// The TLS server context of the relay: TLS 1.2 and 1.3, with the operator's certificate chain
// and key, or with a fresh self-signed ECDSA P-256 certificate made at start.

#include <expected>
#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace quorvi::relay {

struct RelayOptions;

std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> make_server_tls(const RelayOptions& options);

}  // namespace quorvi::relay
