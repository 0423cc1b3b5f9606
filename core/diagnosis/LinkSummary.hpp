#pragma once

// The arithmetic that turns a series' measurements into report figures: round-trip statistics,
// packet loss, and whether the host has a public IPv4 mapping.

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvi::diagnosis {

struct RttFigures {
    std::uint32_t min_ms = 0;
    std::uint32_t avg_ms = 0;
    std::uint32_t max_ms = 0;
    std::uint32_t jitter_ms = 0;

    bool operator==(const RttFigures&) const = default;
};

// From round-trip samples in milliseconds, in the order taken: minimum, arithmetic mean and
// maximum, each rounded half away from zero and at least 1; jitter, the mean absolute change
// between consecutive samples, rounded the same way (0 for one sample). All 0 without samples.
RttFigures rtt_figures(std::span<const double> samples_ms) noexcept;

// Cumulative packet counters of the connection's path in use.
struct PacketCounters {
    std::uint64_t sent = 0;
    std::uint64_t lost = 0;
};

// Packet loss in percent from the counters before and after the measuring: over the run when it
// sent at least 15 packets, else over the connection's life when that sent at least 15, else 0.
// A counter that went backwards counts as no change. Not capped: see loss_figure.
float transport_loss_percent(PacketCounters before, PacketCounters after) noexcept;

// The share of unanswered probes in percent; 0 when the host never answered probes.
float probe_loss_percent(bool probe_supported, std::uint32_t probes_sent, std::uint32_t probes_lost) noexcept;

// The report's loss: the larger of the two, to one decimal (halves away from zero), at most 100.
float loss_figure(float transport_loss, float probe_loss) noexcept;

// Whether the host has a public IPv4 mapping: a direct link over IPv4 shows one, and so does a
// host that found a "cone" or "symmetric" NAT in front of it.
bool remote_has_public_ipv4(bool direct_link, bool link_is_ipv6, std::string_view host_nat_type) noexcept;

}  // namespace quorvi::diagnosis
