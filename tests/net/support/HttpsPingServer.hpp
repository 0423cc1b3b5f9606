#pragma once

// The Node HTTPS responder of tests/fixtures/https_ping, started in a test namespace.

#include "tests/net/support/ChildProcess.hpp"
#include "tests/net/support/TestCertificates.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvi::nettest {

class HttpsPingServer {
public:
    // Listens on `ip` (a free port) inside `ns` with the certificate; returns once it accepts
    // connections. Throws std::runtime_error when it does not come up.
    HttpsPingServer(const std::string& ns, const std::string& ip, const CertificateFiles& cert);

    std::uint16_t port() const { return port_; }
    // "https://ip:port"
    std::string base_url() const;
    // The requests received so far, as the server logged them. The log reaches us after the
    // answer may have reached the client: `at_least` waits (up to 10 s) until that many are in.
    std::vector<nlohmann::json> requests(std::size_t at_least = 0) const;

private:
    std::string ip_;
    std::optional<ChildProcess> process_;
    std::uint16_t port_ = 0;
};

}  // namespace quorvi::nettest
