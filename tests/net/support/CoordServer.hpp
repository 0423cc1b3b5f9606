#pragma once

// The coordination-service fixture of tests/fixtures/coord, started in a test namespace, with its
// control file (what the service expects and how each path answers) and its request log.

#include "tests/net/support/ChildProcess.hpp"
#include "tests/net/support/TestCertificates.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvi::nettest {

class CoordServer {
public:
    // Listens on `ip` (a free port) inside `ns` with the certificate; returns once it accepts
    // connections. Throws std::runtime_error when it does not come up.
    CoordServer(const std::string& ns, const std::string& ip, const CertificateFiles& cert);
    ~CoordServer();

    // "https://ip:port"
    std::string base_url() const;
    // Replaces the control (see server.js): "pins", "devices" and per-path overrides.
    void control(const nlohmann::json& settings);
    // The requests logged since the last call, once at least `expected` are there (at most 5 s).
    std::vector<nlohmann::json> take_requests(std::size_t expected = 0);

private:
    std::string ip_;
    std::string control_file_;
    std::optional<ChildProcess> process_;
    std::uint16_t port_ = 0;
    std::size_t seen_ = 0;
};

}  // namespace quorvi::nettest
