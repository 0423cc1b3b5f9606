// The sharing code's costs, each beside its goal (a plain program, run on a display of its own:
// tests/app/support/xenv --wm -- build/bench/app/bench_sharing). Its windows are the tests' xwin:
// 50 windows of 5 applications, 3 of them shared.
// - the three views of one window list (the list read, the on-screen, all-desktops and
//   accessibility views with their signatures): p50 and p99, goal 4 ms, and no slower than the
//   anchor;
// - the anchor, in the same run: `wmctrl -lGpx` as a process (its start, the window manager's list
//   and every window's properties), p50.
#include "app/platform/linux/ProcProcessTable.hpp"
#include "app/platform/linux/X11WindowControl.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "app/platform/linux/XConnection.hpp"
#include "app/sharing/SharedWindowViews.hpp"
#include "app/sharing/WindowClassification.hpp"
#include "tests/net/support/LineProcess.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kApplications = 5;
constexpr int kWindowsEach = 10;
constexpr int kSharedApplications = 3;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

void report(const char* what, double value, const char* unit, const char* goal, bool met) {
    std::printf("%-52s %12.3f %-4s goal %-12s %s\n", what, value, unit, goal, met ? "met" : "MISSED");
}

std::unique_ptr<quorvi::nettest::LineProcess> window(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUORVI_XWIN};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = std::make_unique<quorvi::nettest::LineProcess>(argv);
    if (!p->expect("mapped ", 10s)) {
        std::fprintf(stderr, "bench_sharing: xwin did not map its window\n");
        std::exit(1);
    }
    return p;
}

// One run of `wmctrl -lGpx`, its output thrown away; false when it could not run.
bool runWmctrl() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char prog[] = "wmctrl", flags[] = "-lGpx";
    char* argv[] = {prog, flags, nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "wmctrl", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    auto conn = platform::XConnection::open();
    if (!conn) {
        std::fprintf(stderr, "bench_sharing: no X server at DISPLAY (run it under tests/app/support/xenv --wm)\n");
        return 1;
    }
    std::vector<std::unique_ptr<quorvi::nettest::LineProcess>> windows;
    for (int a = 0; a < kApplications; ++a)
        for (int i = 0; i < kWindowsEach; ++i) {
            const std::string cls = "benchapp" + std::to_string(a) + ",BenchApp" + std::to_string(a);
            const int n = a * kWindowsEach + i;
            windows.push_back(window({"--class", cls, "--title", "doc-" + std::to_string(n), "--geometry",
                                      "300x240+" + std::to_string(n * 20) + "+" + std::to_string(n * 12)}));
        }

    platform::X11WindowServer server(*conn);
    platform::X11WindowControl control(*conn);
    platform::ProcProcessTable processes;
    sharing::WindowOwnerFilter owners(processes, getpid());
    sharing::SharedWindowViews views(server, control, owners);
    std::set<std::string> shared;
    for (int a = 0; a < kSharedApplications; ++a) shared.insert("BenchApp" + std::to_string(a));
    sharing::MinimizedWindowMap minimized;
    const sharing::BundleWindowMap primaries;
    const sharing::BundleCountMap clicks;
    const std::vector<platform::DesktopEntry> entries;

    // Until the window manager lists every window.
    const auto deadline = Clock::now() + 30s;
    while (views.refresh(entries, "en"), views.currentOnScreenWindowSnapshot().visibleIDs.size() <
                                             static_cast<std::size_t>(kApplications * kWindowsEach)) {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "bench_sharing: the windows did not all show\n");
            return 1;
        }
        std::this_thread::sleep_for(20ms);
    }

    constexpr int kRounds = 200;
    std::vector<double> times;
    std::size_t signatureLength = 0;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = Clock::now();
        views.refresh(entries, "en");
        sharing::PidBundleMap map;
        for (const auto& app : views.runningApplications())
            if (auto bundle = sharing::canonicalSharedBundleID(app.bundleId, shared)) map[app.pid] = *bundle;
        const auto o = views.currentOnScreenWindowSnapshot();
        const auto g = views.snapshotSharedCGAllSpacesWindows(map, o.visibleIDs);
        const auto a = views.snapshotOpenSharedAXWindows(map, g.memoryUsageByID, true,
                                                         {minimized, 0, primaries, clicks});
        signatureLength = o.signature.size() + g.signature.size() + a.signature.size();
        times.push_back(millis(Clock::now() - start));
    }

    constexpr int kAnchorRounds = 40;
    std::vector<double> anchor;
    for (int i = 0; i < kAnchorRounds; ++i) {
        const auto start = Clock::now();
        if (!runWmctrl()) {
            std::fprintf(stderr, "bench_sharing: wmctrl -lGpx did not run\n");
            return 1;
        }
        anchor.push_back(millis(Clock::now() - start));
    }

    const double p50 = percentile(times, 0.5), p99 = percentile(times, 0.99), anchorP50 = percentile(anchor, 0.5);
    std::printf("%d windows of %d applications, %d shared; signature of %zu integers\n", kApplications * kWindowsEach,
                kApplications, kSharedApplications, signatureLength);
    report("three views of one window list, p50", p50, "ms", "<= 4 ms", p50 <= 4.0);
    report("three views of one window list, p99", p99, "ms", "<= 4 ms", p99 <= 4.0);
    report("anchor: wmctrl -lGpx as a process, p50", anchorP50, "ms", "-", true);
    report("views p50 against the anchor's p50", p50 / anchorP50, "x", "<= 1", p50 <= anchorP50);

    for (auto& w : windows) w->finish(10s);
    return 0;
}
