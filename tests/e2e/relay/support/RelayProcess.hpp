#pragma once

// A quorvi-relay process for tests and benchmarks, on loopback or inside a namespace, with the
// port it picked read from its output.

#include "tests/net/support/ChildProcess.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::relaytest {

// The relay program this build made.
std::string relay_program();

class RelayProcess {
public:
    // Starts `relay_program() --listen ip:port <args>` in `ns` (empty: here) and waits until it
    // listens (port 0: a free one). Throws std::runtime_error when it does not come up.
    RelayProcess(const std::string& ns, const std::string& ip, std::vector<std::string> args,
                 std::uint16_t port = 0);

    std::uint16_t port() const { return port_; }
    // The STUN responder's port, when the relay printed one.
    std::optional<std::uint16_t> stun_port() const { return stun_port_; }
    nettest::ChildProcess& process() { return *process_; }
    // Whether the process is still running.
    bool alive() const;
    // Resident memory in KiB (VmRSS).
    std::size_t rss_kib() const;

private:
    std::optional<nettest::ChildProcess> process_;
    std::uint16_t port_ = 0;
    std::optional<std::uint16_t> stun_port_;
};

}  // namespace quorvi::relaytest
