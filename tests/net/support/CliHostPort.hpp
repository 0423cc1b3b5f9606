#pragma once

// The port a `quorvi-cli host --port 0` listens on, read from its output once it is ready.

#include "tests/net/support/ChildProcess.hpp"

#include <chrono>
#include <optional>
#include <regex>
#include <string>

namespace quorvi::nettest {

// Nothing when the host printed no "access PIN" line within 10 s or named no port.
inline std::optional<std::string> cli_host_port(ChildProcess& host) {
    if (!host.wait_for_output("access PIN", std::chrono::seconds(10))) return std::nullopt;
    std::smatch match;
    const auto out = host.output();
    if (!std::regex_search(out, match, std::regex(R"(host listening on port (\d+))"))) return std::nullopt;
    return match[1].str();
}

}  // namespace quorvi::nettest
