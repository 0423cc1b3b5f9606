/*
 * Drives run_link_monitor with a scripted LinkWatch and checks which readings it reports and when
 * it ends. The monitor() helper runs the coroutine on its own io_context until the script is used
 * up, then returns what the watch recorded. The script relies on one telemetry() call per round,
 * made after attached() said yes, since each call consumes a reading.
 */
#include "core/ffi/LinkMonitor.hpp"
#include "tests/support/WaitDeadline.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace quorvi::ffi {
namespace {

using transport::LinkMode;
using transport::LinkTelemetry;

transport::LinkTelemetry link(std::uint32_t rtt, transport::LinkMode mode = transport::LinkMode::Lan, bool physical = true) {
    return transport::LinkTelemetry{.remote = "127.0.0.1:5000", .rtt_ms = rtt, .physical_lan = physical, .mode = mode};
}

// Plays one reading per tick and ends after the last one.
class ScriptedWatch : public LinkWatch {
public:
    explicit ScriptedWatch(std::vector<transport::LinkTelemetry> readings) : readings_(std::move(readings)) {}

    boost::asio::awaitable<void> tick() override {
        ++ticks;
        co_return;
    }
    // Detachment is simply the end of the script; asking first also keeps telemetry() from
    // indexing past the last reading.
    bool attached() override { return next_ < readings_.size(); }
    transport::LinkTelemetry telemetry() override { return readings_[next_++]; }
    void report(const transport::LinkTelemetry& now) override { reported.push_back(now); }

    std::size_t ticks = 0;
    std::vector<transport::LinkTelemetry> reported;

private:
    std::vector<transport::LinkTelemetry> readings_;
    std::size_t next_ = 0;
};

std::vector<transport::LinkTelemetry> monitor(transport::LinkTelemetry first, std::vector<transport::LinkTelemetry> readings, std::size_t* ticks = nullptr) {
    // Declared before io, so it is destroyed after io and after any coroutine frame io still
    // holds.
    ScriptedWatch watch(std::move(readings));
    boost::asio::io_context io;
    boost::asio::co_spawn(io, run_link_monitor(watch, first), boost::asio::detached);
    testsupport::run_io_within(io, "the link monitor to end with its readings");
    if (ticks != nullptr) *ticks = watch.ticks;
    return watch.reported;
}

TEST(LinkMonitorTest, ReportsOnlyNoticeableChanges) {
    struct Case {
        const char* name;
        std::vector<transport::LinkTelemetry> readings;
        std::vector<transport::LinkTelemetry> reported;
    };
    // The baseline is 20 ms; a change of 8 ms counts and one of 7 does not. In the creeping row 29
    // is reported (9 from 20), 33 is not (4 from 29), and 40 is (11 from 29).
    const std::vector<Case> cases = {
        {"20 to 27 ms is no change", {link(27)}, {}},
        {"20 to 28 ms is one", {link(28)}, {link(28)}},
        {"20 to 13 ms is no change", {link(13)}, {}},
        {"20 to 12 ms is one", {link(12)}, {link(12)}},
        {"another mode at the same round trip", {link(20, transport::LinkMode::WanRelay)}, {link(20, transport::LinkMode::WanRelay)}},
        {"the physical-LAN flag flips", {link(20, transport::LinkMode::Lan, false)}, {link(20, transport::LinkMode::Lan, false)}},
        // Small steps add up against the last reported reading, not the last one read.
        {"creeping round trip", {link(25), link(27), link(29), link(33), link(40)}, {link(29), link(40)}},
        {"steady link", {link(20), link(21), link(19)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(monitor(link(20), c.readings), c.reported);
    }
}

TEST(LinkMonitorTest, EndsAtTheFirstTickAfterDetachment) {
    std::size_t ticks = 0;
    EXPECT_TRUE(monitor(link(20), {}, &ticks).empty());
    // One tick with no readings shows that the monitor awaits a tick before it first asks
    // attached().
    EXPECT_EQ(ticks, 1u);
}

}  // namespace
}  // namespace quorvi::ffi
