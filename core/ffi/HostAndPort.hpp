#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvi::ffi {

struct HostAndPort {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const HostAndPort&) const = default;
};

// Splits a typed address into host and port; white space around it is ignored. "[host]" and
// "[host]:port" give the host between the brackets; text with exactly one colon splits at it when
// what follows is a port. Otherwise the whole text is the host (so an IPv6 address without
// brackets never yields a port) and the port is `default_port`, as it is after "]" without a
// valid ":port". A port is 1 to 5 decimal digits, optionally after "+", at most 65535.
HostAndPort split_host_and_port(std::string_view text, std::uint16_t default_port);

}  // namespace quorvi::ffi
