#pragma once

// Whether the peer-to-peer endpoint's IPv6 socket may use the same port number as its IPv4 one.

#include <cstdint>

namespace quorvi::wan {

// `port` when an IPv6-only UDP socket can be bound to [::]:port now, else 0 (also for 0).
std::uint16_t pick_available_v6_port(std::uint16_t port);

}  // namespace quorvi::wan
