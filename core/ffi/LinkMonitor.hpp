#pragma once

// The link monitor of an attached session: every 2 s it reads the session's link and reports a
// new "link_quality" event when the path changed noticeably.

#include "core/transport/LinkTelemetry.hpp"

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace quorvi::ffi {

inline constexpr std::chrono::seconds kLinkMonitorInterval{2};

// Whether a link reading differs enough from the last reported one: another mode, another
// physical-LAN flag, or a round trip 8 ms or more away from the last reported one.
class LinkChangeRule {
public:
    explicit LinkChangeRule(const transport::LinkTelemetry& reported) : reported_(reported) {}

    // True when `now` is to be reported; it then becomes the last reported reading.
    bool update(const transport::LinkTelemetry& now);

private:
    transport::LinkTelemetry reported_;
};

// What the monitor watches and where it reports.
class LinkWatch {
public:
    virtual ~LinkWatch() = default;
    // Waits one interval.
    virtual boost::asio::awaitable<void> tick() = 0;
    // The session is still the runtime's current one and its control channel is open.
    virtual bool attached() = 0;
    virtual transport::LinkTelemetry telemetry() = 0;
    virtual void report(const transport::LinkTelemetry& link) = 0;
};

// Ticks, ends once the session is no longer attached, reports the readings the rule lets through.
// `first` is the reading reported at attachment.
boost::asio::awaitable<void> run_link_monitor(LinkWatch& watch, transport::LinkTelemetry first);

}  // namespace quorvi::ffi
