/*
 * Reduces raw measurements to the figures of the report. Round-trip samples go through one
 * rounding helper that clamps to the unsigned range. Loss is worked out separately from packet
 * counters and from probes, and the two meet in the final loss figure, where rounding and the cap
 * are applied. The functions keep no state.
 */
#include "core/diagnosis/LinkSummary.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvi::diagnosis {

namespace {

// Loss over fewer packets than this says nothing.
constexpr std::uint64_t kMinPacketsForLoss = 15;

// Rounded half away from zero into the unsigned range.
std::uint32_t rounded_ms(double value) noexcept {
    const double r = std::round(value);
    // Written as a negation so that NaN also gives 0.
    if (!(r > 0)) return 0;
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    // Casting a double beyond the target range is undefined, so large values saturate first.
    return r >= kMax ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(r);
}

// Divides without a check: callers must rule out a zero whole.
float percent(std::uint64_t part, std::uint64_t whole) noexcept {
    return static_cast<float>(part) / static_cast<float>(whole) * 100.0f;
}

}  // namespace

RttFigures rtt_figures(std::span<const double> samples_ms) noexcept {
    if (samples_ms.empty()) return {};
    const auto [min, max] = std::minmax_element(samples_ms.begin(), samples_ms.end());
    double sum = 0;
    for (const double s : samples_ms) sum += s;
    double changes = 0;
    // Samples 10, 14, 11 change by 4 and 3; 7 over 2 gaps is 3.5, a jitter of 4.
    for (std::size_t i = 1; i < samples_ms.size(); ++i) changes += std::abs(samples_ms[i] - samples_ms[i - 1]);
    const auto n = static_cast<double>(samples_ms.size());
    // A 0.3 ms round trip shows as 1, which keeps 0 for no samples.
    return RttFigures{
        .min_ms = std::max(rounded_ms(*min), 1u),
        .avg_ms = std::max(rounded_ms(sum / n), 1u),
        .max_ms = std::max(rounded_ms(*max), 1u),
        .jitter_ms = samples_ms.size() > 1 ? rounded_ms(changes / (n - 1)) : 0,
    };
}

float transport_loss_percent(PacketCounters before, PacketCounters after) noexcept {
    // Comparing first keeps the unsigned subtraction from wrapping.
    const std::uint64_t sent_in_run = after.sent > before.sent ? after.sent - before.sent : 0;
    if (sent_in_run >= kMinPacketsForLoss) {
        const std::uint64_t lost_in_run = after.lost > before.lost ? after.lost - before.lost : 0;
        return percent(lost_in_run, sent_in_run);
    }
    // With 10 packets in the run but 200 in all, 3 of them lost, this gives 1.5.
    if (after.sent >= kMinPacketsForLoss) return percent(after.lost, after.sent);
    return 0;
}

float probe_loss_percent(bool probe_supported, std::uint32_t probes_sent, std::uint32_t probes_lost) noexcept {
    if (!probe_supported || probes_sent == 0) return 0;
    return percent(probes_lost, probes_sent);
}

float loss_figure(float transport_loss, float probe_loss) noexcept {
    const float loss = std::max(transport_loss, probe_loss);
    return std::min(std::round(loss * 10.0f) / 10.0f, 100.0f);
}

bool remote_has_public_ipv4(bool direct_link, bool link_is_ipv6, std::string_view host_nat_type) noexcept {
    return (direct_link && !link_is_ipv6) || host_nat_type == "cone" || host_nat_type == "symmetric";
}

}  // namespace quorvi::diagnosis
