#pragma once

// Descriptions of a connection's link: the current path, and the fuller transport details used by
// link diagnosis. Below both the peer-to-peer endpoint and the session, which each describe theirs.

#include <cstdint>
#include <string>

namespace quorvi::transport {

enum class LinkMode : std::uint8_t {
    Lan = 0,
    WanDirect = 1,
    WanRelay = 2,
};

struct LinkTelemetry {
    std::string remote;          // the remote address as text
    std::uint32_t rtt_ms = 0;    // whole milliseconds, at most 9999; 0 when not known
    bool physical_lan = false;   // the peer lies in the subnet of a physical interface
    LinkMode mode = LinkMode::Lan;

    bool operator==(const LinkTelemetry&) const = default;
};

struct TransportDetails {
    LinkTelemetry telemetry;
    std::string transport_label;
    bool ipv6 = false;                  // the remote address of the path in use is IPv6
    std::uint32_t candidate_paths = 1;
    std::uint64_t packets_sent = 0;     // on the path in use, cumulative
    std::uint64_t packets_lost = 0;     // on the path in use, cumulative

    bool operator==(const TransportDetails&) const = default;
};

}  // namespace quorvi::transport
