#pragma once

// coturn as a STUN server for tests: STUN only, no configuration file, no database or log file
// outside its own temporary folder, listening on the given addresses of a test namespace.

#include "tests/net/support/ChildProcess.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::nettest {

class CoturnServer {
public:
    // Starts coturn in `ns` on UDP `port` of every address of `ips` and returns once each address
    // answers a Binding Request. Throws std::runtime_error when it does not come up.
    CoturnServer(const std::string& ns, std::vector<std::string> ips, std::uint16_t port = 3478);
    ~CoturnServer();
    CoturnServer(const CoturnServer&) = delete;
    CoturnServer& operator=(const CoturnServer&) = delete;

    // Ends the server; its addresses stop answering. Idempotent.
    void stop();
    // "ip:port,ip:port" of the listening addresses, the form of QUORVI_STUN_SERVERS.
    std::string server_list() const;

private:
    bool answers(const std::string& ip) const;

    std::string ns_;
    std::vector<std::string> ips_;
    std::uint16_t port_;
    std::string dir_;
    std::optional<ChildProcess> process_;
};

}  // namespace quorvi::nettest
