/*
 * Reports a link reading only when it has moved away from the last one reported, checked once per
 * tick until the session detaches.
 */
#include "core/ffi/LinkMonitor.hpp"

namespace quorvi::ffi {

namespace {
constexpr std::uint32_t kRttChangeMs = 8;
}  // namespace

bool LinkChangeRule::update(const transport::LinkTelemetry& now) {
    const std::uint32_t rtt_delta =
        now.rtt_ms > reported_.rtt_ms ? now.rtt_ms - reported_.rtt_ms : reported_.rtt_ms - now.rtt_ms;
    // The comparison is with the last reported value, so slow drift adds up: after 20 ms, 24 is
    // silent and 28 is reported.
    if (now.mode == reported_.mode && now.physical_lan == reported_.physical_lan && rtt_delta < kRttChangeMs) {
        return false;
    }
    reported_ = now;
    return true;
}

boost::asio::awaitable<void> run_link_monitor(LinkWatch& watch, transport::LinkTelemetry first) {
    LinkChangeRule rule(first);
    for (;;) {
        co_await watch.tick();
        if (!watch.attached()) co_return;
        const auto now = watch.telemetry();
        if (rule.update(now)) watch.report(now);
    }
}

}  // namespace quorvi::ffi
