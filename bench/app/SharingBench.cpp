// The sharing code's costs, each beside its goal (a plain program, run on a display of its own:
// tests/app/support/xenv --wm -- build/bench/app/bench_sharing). Its windows are the tests' xwin:
// 50 windows of 5 applications, 3 of them shared.
// - the three views of one window list (the list read, the on-screen, all-desktops and
//   accessibility views with their signatures): p50 and p99, goal 4 ms, and no slower than the
//   anchor;
// - of which the window list read alone (a reference: the X server's part);
// - the anchor, in the same run: `wmctrl -lGpx` as a process (its start, the window manager's list
//   and every window's properties), p50;
// and, over 50 classified windows of 5 applications (per application a primary, 7 other normal
// windows and 2 popovers):
// - the topology build: p50 and p99, goal 50 µs;
// - the change test of an unchanged list (the 50 records against the list sent last): p50 and
//   p99, goal 10 µs;
// - for reference, a whole publication of the unchanged windows (classification, titles, build,
//   change test, audio scope) on recording engines: p50 and p99, no goal;
// - stopWindow to the stopped window's last frame, real engines: p50 and p99, goal 100 ms;
// and over the real window list (a manager over the X server and /proc):
// - a skipped pass's main-thread time: p50 and p99, goal 3 ms; of which the process table's
//   parents, kept between readings, and for reference the same read whole;
// - a newly mapped window to a published topology, by polling (goal 0.5 s p50, 0.9 s p99) and
//   after client input (goal 0.15 s).
#include "app/capture/FakeScreenCaptureEngine.hpp"
#include "app/platform/fake/FakeProcessTable.hpp"
#include "app/platform/fake/FakeScreens.hpp"
#include "app/platform/fake/FakeWindowControl.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/platform/linux/ProcProcessTable.hpp"
#include "app/platform/linux/X11WindowControl.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "app/platform/linux/XConnection.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/sharing/MultiWindowCaptureManager.hpp"
#include "app/sharing/SharedWindowViews.hpp"
#include "app/sharing/WindowClassification.hpp"
#include "app/sharing/WindowTopologyBuilder.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/sharing/ManagerRig.hpp"
#include "tests/net/support/LineProcess.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <vector>

// Handed to the spawned `wmctrl`, which needs the same DISPLAY as this program.
extern char** environ;

namespace quorvi::app::bench {
bool stopToLastFrame();  // SharingStopBench.cpp
}

namespace {

using namespace quorvi::app;
using quorvi::app::sharing::testing_support::ManagerRig;
using quorvi::app::sharing::testing_support::NoEntries;
using quorvi::app::sharing::testing_support::oneScreen;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 5 applications of 10 windows make the 50 windows. The shared applications are the first three,
// BenchApp0 to BenchApp2.
constexpr int kApplications = 5;
constexpr int kWindowsEach = 10;
constexpr int kSharedApplications = 3;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Rounds to the nearest rank: for 200 samples, 0.5 gives index 100 and 0.99 gives 197. An empty
// vector has no valid index, so callers whose samples can be missing check for that first.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// The caller decides `met`, because the value may be printed in another unit than the one
// compared: the discovery times are kept in ms, printed in seconds and checked in ms.
void report(const char* what, double value, const char* unit, const char* goal, bool met) {
    std::printf("%-52s %12.3f %-4s goal %-12s %s\n", what, value, unit, goal, met ? "met" : "MISSED");
}

std::unique_ptr<quorvi::nettest::LineProcess> window(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUORVI_XWIN};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = std::make_unique<quorvi::nettest::LineProcess>(argv);
    // Waits for the line that xwin prints once its window is mapped. With a window short, the
    // figures would not be those of 50 windows, so the whole program ends here.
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
    // Redirects descriptor 1 in the child only; this program's own output is untouched.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // `posix_spawnp` takes pointers to non-const characters, so the arguments are writable arrays
    // and not string literals.
    char prog[] = "wmctrl", flags[] = "-lGpx";
    char* argv[] = {prog, flags, nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "wmctrl", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // `posix_spawnp` returns the error number itself. After a failure there is no child to wait
    // for.
    if (rc != 0) return false;
    int status = 0;
    // Waiting for the exit puts the child's whole run into the caller's time and reaps it. A child
    // that was killed by a signal or returned a non-zero status counts as not run.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

// Runs `fn` `rounds` times after a warm-up; each sample is the mean of `inner` calls, in µs.
Percentiles measure(int rounds, int inner, const std::function<void()>& fn) {
    // The warm-up is ten samples' worth of calls, 200 for an `inner` of 20, and none of them is
    // recorded.
    for (int i = 0; i < inner * 10; ++i) fn();
    std::vector<double> samples;
    samples.reserve(rounds);
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        for (int i = 0; i < inner; ++i) fn();
        // Averaging over `inner` calls keeps the clock's own cost and resolution small beside a
        // very short `fn`. It also means that p99 is a percentile of means: one slow call is
        // spread over its whole group.
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / inner);
    }
    std::sort(samples.begin(), samples.end());
    // The p99 index is a whole-number division: 2000 samples give 1980 and 500 give 495. With 50
    // samples it gives 49, which is the slowest one.
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// A goal of 0 marks a reference figure, printed without a verdict. Otherwise p50 alone decides
// between met and missed, and p99 is only shown.
void reportMicros(const char* what, Percentiles p, double goalMicros) {
    if (goalMicros > 0) {
        std::printf("%-52s p50 %8.2f µs  p99 %8.2f µs  goal %5.0f µs  %s\n", what, p.p50, p.p99, goalMicros,
                    p.p50 <= goalMicros ? "met" : "MISSED");
    } else {
        std::printf("%-52s p50 %8.2f µs  p99 %8.2f µs\n", what, p.p50, p.p99);
    }
}

// Window k of application a (k 0: its primary; 8 and 9: popovers near the primary).
sharing::ShareableWindow benchWindow(int a, int k) {
    platform::WindowInfo w;
    // Applications are 0x1000 apart, so ids cannot collide for the ten values of k in use.
    // Application 2 with k 8 gets id 0x402008 and pid 2002.
    w.id = static_cast<std::uint32_t>(0x400000 + a * 0x1000 + k);
    w.pid = 2000 + a;
    const bool popover = k >= 8;
    w.layer = popover ? 3 : 0;
    // A popover lies inside its application's primary. For application 2, the primary covers
    // 900x640 from (160, 60), and popover 8 covers 180x120 from (268, 190).
    w.bounds = popover ? platform::Rect{200.0 + a * 30 + k, 150.0 + k * 5, 180, 120}
                       : platform::Rect{100.0 + a * 30 + k * 12, 60.0 + k * 9, 900, 640};
    w.title = "Document " + std::to_string(k) + " of app " + std::to_string(a);
    w.appId = "org.bench.app" + std::to_string(a);
    w.managed = true;
    w.viewable = true;
    // The owner repeats the window's own `appId` and pid, so looking up by window and by owner
    // gives the same application. `w.pid` is set above, which the dereference relies on.
    return {.info = w,
            .owner = sharing::OwningApplication{.bundleIdentifier = w.appId, .pid = *w.pid,
                                                .applicationName = "App " + std::to_string(a)}};
}

// The topology build, the change test and a whole publication over 50 classified windows.
bool topologyCosts() {
    std::vector<sharing::ShareableWindow> windows;
    std::map<std::string, std::uint32_t> primaries;
    std::unordered_map<std::uint32_t, platform::Point> insets;
    std::unordered_map<std::uint32_t, TopologySize> cropped;
    std::vector<TopologyWindow> classified;
    WindowRankTable ranks;
    for (int a = 0; a < 5; ++a) {
        for (int k = 0; k < 10; ++k) {
            const auto w = benchWindow(a, k);
            windows.push_back(w);
            if (k == 0) primaries[w.info.appId] = w.info.id;
            if (k >= 8) {
                // Only popovers get an inset and a cropped size. The two agree with the frame:
                // 180x120 less 8 on the left and right and 6 at the top and bottom is 164x108.
                insets[w.info.id] = {8, 6};
                cropped[w.info.id] = {164, 108};
            } else {
                // Only normal windows are ranked, each with a number of its own. In application 1
                // the primary gets 19 and window 7 gets 12, so a primary has its application's
                // highest rank.
                ranks[w.info.id] = a * 10 + (9 - k);
            }
            // These records are filled in by hand, so the build below is timed without any
            // classification.
            classified.push_back({.id = w.info.id, .frame = w.info.bounds, .normal = k < 8, .appKey = w.info.appId,
                                  .title = w.info.title, .iconB64 = std::nullopt});
        }
    }

    TopologyContext context;
    // The context holds pointers to these maps, so they must outlive each build that uses it.
    context.primaryWindowByBundle = &primaries;
    context.contentInsets = &insets;
    context.croppedSizes = &cropped;
    // This is window 3 of application 0: a normal window that is not the primary.
    context.lastInteractedWindowID = windows[3].info.id;
    // Returns the table by value, so each call the builder makes pays for a copy, and that is part
    // of the measured build.
    const std::function<WindowRankTable()> rankTable = [&] { return ranks; };
    // Collects the result sizes and is read in the return value, so the compiler cannot drop the
    // timed calls as unused.
    std::size_t sink = 0;
    reportMicros("topology build of 50 windows", measure(2000, 20, [&] {
               sink += buildWindowTopology(classified, context, rankTable).size();
           }), 50);

    // An application that opens window after window: 2000 windows, half of them popovers.
    std::vector<TopologyWindow> many;
    WindowRankTable manyRanks;
    for (int i = 0; i < 2000; ++i) {
        const bool isPopover = i % 2 == 1;
        const auto id = static_cast<std::uint32_t>(0x800000 + i);
        // Odd numbers are popovers, 150 wide against 800. The offsets repeat after 97 and 89,
        // which share no factor, so no two of the 2000 windows have the same origin although they
        // overlap heavily.
        many.push_back({.id = id, .frame = {10.0 + i % 97, 10.0 + i % 89, isPopover ? 150.0 : 800.0, 600},
                        .normal = !isPopover, .appKey = "org.bench.flood", .title = "w", .iconB64 = std::nullopt});
        if (!isPopover) manyRanks[id] = i;
    }
    const std::function<WindowRankTable()> manyRankTable = [&] { return manyRanks; };
    // The context is the one used above, but its maps hold none of these ids. Each sample is a
    // single build, and with 50 samples the p99 shown is the slowest.
    reportMicros("topology build of 2000 windows, 1000 popovers (reference)",
                 measure(50, 1, [&] { sink += buildWindowTopology(many, context, manyRankTable).size(); }), 0);

    // Two separate builds from the same input give equal lists in separate storage. Equal lists
    // are the costly case for the comparison, as it must go through all the items, while unequal
    // ones can stop at the first difference.
    const auto sent = buildWindowTopology(classified, context, rankTable);
    const auto again = buildWindowTopology(classified, context, rankTable);
    reportMicros("unchanged list of 50: change test", measure(2000, 200, [&] { sink += again != sent ? 1 : 0; }), 10);

    {
        ManagerRig<> rig;
        platform::FakeWindowServer server;
        platform::FakeWindowControl control;
        std::vector<platform::WindowInfo> onScreen;
        for (const auto& w : windows) onScreen.push_back(w.info);
        server.setWindows(onScreen);
        sharing::AXWindowLookup accessibility(server, control);
        // The manager is declared after the rig, the fake server and the lookup it is given, so it
        // is destroyed before them.
        MultiWindowCaptureManager manager(rig.dependencies(server, accessibility, "bench"));
        std::size_t sends = 0;
        manager.setOnTopologyChanged([&](const std::vector<WindowTopologyItem>&) { ++sends; });
        manager.primaryWindowByBundle() = primaries;
        for (int a = 0; a < 5; ++a) manager.sharedBundleIDs().insert("org.bench.app" + std::to_string(a));
        // The first publication sends the list and leaves it as the one to compare with. Without
        // it the first timed or warm-up call would be the one that sends.
        manager.publishTopology(windows, {}, false);
        reportMicros("unchanged publication of 50 (reference)",
               measure(500, 5, [&] { manager.publishTopology(windows, {}, false); }), 0);
        // The call above accounts for the one expected send. The 50 warm-up calls and 2500 timed
        // calls must add none, or the figure is not that of an unchanged list. This is only
        // printed and does not change the result.
        if (sends != 1) std::printf("unexpected: %zu sends of an unchanged list\n", sends);
    }
    // Holds as long as some build returned a window.
    return sink != 0;
}

// The main thread's time of a discovery pass that finds nothing changed and skips: 50 windows
// of 5 shared applications over a scripted window list and process table.
bool skippedPassCosts() {
    // Declared outside the block so that the rig, the manager and the fakes are gone before the
    // function returns.
    bool skipped = false;
    {
        ManagerRig<> rig;
        platform::FakeWindowServer server;
        platform::FakeWindowControl control;
        server.setDesktops(platform::DesktopState{4, 0});
        std::vector<platform::WindowInfo> list;
        std::vector<platform::ProcessEntry> processes;
        const auto self = static_cast<std::int32_t>(::getpid());
        // Path and file number both follow from the pid, so no two applications share an
        // executable: pid 2001 gets /usr/bin/app2001 and 11001.
        const auto entry = [&](std::int32_t pid) {
            platform::ProcessEntry e;
            e.pid = pid;
            e.parent = 1;
            e.uid = ::getuid();
            e.executable = platform::ExecutableFile{"/usr/bin/app" + std::to_string(pid), 8, 9000u + pid};
            return e;
        };
        processes.push_back(entry(self));
        // Replaces the generated executable of the entry just added, so this must stay directly
        // after that `push_back`.
        processes.back().executable = platform::ExecutableFile{"/usr/bin/quorvi", 8, 1};
        for (int a = 0; a < 5; ++a) {
            processes.push_back(entry(2000 + a));
            for (int k = 0; k < 10; ++k) {
                auto w = benchWindow(a, k).info;
                w.wmClass = w.wmInstance = w.appId;
                w.type = k >= 8 ? platform::WindowType::popupMenu : platform::WindowType::normal;
                // Overrides `benchWindow`, which marks each window as managed: here the popovers
                // are unmanaged popup menus.
                w.managed = k < 8;
                w.desktop = 0;
                list.push_back(w);
            }
        }
        server.setWindows(list);
        platform::FakeProcessTable table(processes);
        sharing::WindowOwnerFilter owners(table, self);
        sharing::SharedWindowViews views(server, control, owners);
        sharing::AXWindowLookup accessibility(server, control);
        NoEntries workspace;
        platform::FakeScreens screens = oneScreen();
        MultiWindowCaptureManager::DiscoverySources sources{.views = views,
                                                            .workspace = workspace,
                                                            .processes = table,
                                                            .screens = screens,
                                                            .control = control,
                                                            .selfPID = self,
                                                            .locale = "en",
                                                            .accessibilityTrusted = [] { return true; },
                                                            .searchPath = {"/usr/bin/"}};
        MultiWindowCaptureManager manager(rig.dependencies(server, accessibility, "bench", &sources));
        for (int a = 0; a < 5; ++a) manager.sharedBundleIDs().insert("org.bench.app" + std::to_string(a));
        // The first pass has no earlier one to match, so it cannot be a skip. It is pumped to its
        // end before the counter is read, which leaves the later calls a finished state to compare
        // with.
        manager.syncAppWindows(false);
        rig.pumpUntil([&] { return !manager.isPassRunning(); }, 30s);
        const auto before = manager.skippedPasses();
        // Nothing pumps the rig between these calls, so what is timed is the call itself on this
        // thread.
        const auto p = measure(500, 2, [&] { manager.syncAppWindows(false); });
        // The counter shows that at least one pass skipped. The second test catches a pass that
        // was started instead and, with nobody pumping, is still running.
        skipped = manager.skippedPasses() > before && !manager.isPassRunning();
        // The samples are in µs: they are divided by 1000 to print ms, and p99 is compared with
        // 3000. Here p99 gives the verdict, unlike in `reportMicros`.
        std::printf("%-52s p50 %8.3f ms  p99 %8.3f ms  goal 3 ms  %s\n", "skipped discovery pass, 50 windows, 5 apps",
                    p.p50 / 1000, p.p99 / 1000, p.p99 <= 3000 ? "met" : "MISSED");
        if (!skipped) std::printf("unexpected: the unchanged passes did not skip\n");
    }
    return skipped;
}

// Over the real window list: the main thread's time of a skipped pass, and how long a newly
// mapped window of a shared application takes to reach a published topology, found by polling
// alone and by the re-syncs that follow client input alone.
void discoveryOverRealWindows(platform::XConnection& conn) {
    {
        ManagerRig<> rig;
        platform::X11WindowServer server(conn);
        platform::X11WindowControl control(conn);
        platform::ProcProcessTable processes;
        sharing::WindowOwnerFilter owners(processes, getpid());
        sharing::SharedWindowViews views(server, control, owners);
        sharing::AXWindowLookup accessibility(server, control);
        NoEntries workspace;
        platform::FakeScreens screens = oneScreen("bench");
        MultiWindowCaptureManager::DiscoverySources sources{.views = views,
                                                            .workspace = workspace,
                                                            .processes = processes,
                                                            .screens = screens,
                                                            .control = control,
                                                            .selfPID = getpid(),
                                                            .locale = "en",
                                                            .accessibilityTrusted = [] { return true; },
                                                            .searchPath = {"/usr/bin/"}};
        MultiWindowCaptureManager manager(rig.dependencies(server, accessibility, "bench", &sources));
        std::set<std::uint32_t> published;
        manager.setOnTopologyChanged([&](const std::vector<WindowTopologyItem>& items) {
            // Each topology replaces the whole set, so a window that has gone drops out and
            // `published` mirrors the last list sent.
            published.clear();
            for (const auto& item : items) published.insert(item.window_id);
        });
        // These names are the class part that `main` gives its xwin windows, not the org.bench ids
        // of the scripted ones.
        for (int a = 0; a < kSharedApplications; ++a) manager.sharedBundleIDs().insert("BenchApp" + std::to_string(a));
        // The main loop: timers by the wall clock, then posted work.
        auto lastTick = Clock::now();
        // Returns true on the first turn after which `done` holds and false at the limit. `done`
        // is tested only after a turn, so a limit of 0 returns false without running anything. The
        // 1 ms sleep also limits how finely the latencies below can be told apart.
        const auto runFor = [&](const std::function<bool()>& done, Clock::duration limit) {
            const auto end = Clock::now() + limit;
            while (Clock::now() < end) {
                const auto now = Clock::now();
                // `lastTick` lives across calls, so time spent outside the loop is not lost to the
                // timers. If starting an xwin took 40 ms, the next turn advances them by those 40
                // ms at once.
                rig.timers.advance(std::chrono::duration_cast<Duration>(now - lastTick));
                lastTick = now;
                rig.main.runPending();
                if (done()) return true;
                std::this_thread::sleep_for(1ms);
            }
            return false;
        };
        // Gives the manager a completed pass over the real windows, against which the following
        // ones can find nothing changed.
        manager.syncAppWindows(true);
        runFor([&] { return !manager.isPassRunning(); }, 30s);

        std::vector<double> skipped;
        for (int i = 0; i < 200; ++i) {
            const auto before = manager.skippedPasses();
            const auto t0 = Clock::now();
            manager.syncAppWindows(false);
            const auto t1 = Clock::now();
            // The real list may change between rounds, so only rounds in which the skip counter
            // rose are kept. The counter is read after `t1`, outside the timed span.
            if (manager.skippedPasses() > before) skipped.push_back(millis(t1 - t0));
            // A round that did start a pass is run to its end, so that it cannot spill into the
            // next sample.
            runFor([&] { return !manager.isPassRunning(); }, 30s);
        }
        // Without samples there is no percentile to take, so the counts that help to explain it
        // are printed instead.
        if (skipped.empty())
            std::printf("no pass skipped over the real list: %zu windows listed, %llu passes, %zu pids, %zu content\n",
                        manager.lastAppWindows().size(), static_cast<unsigned long long>(manager.completedPasses()),
                        manager.resolveSharedPIDToBundleMap().size(), views.shareableWindows(true).size());
        if (!skipped.empty()) {
            report("skipped pass over the real list, p50", percentile(skipped, 0.5), "ms", "<= 3 ms",
                   percentile(skipped, 0.5) <= 3);
            report("skipped pass over the real list, p99", percentile(skipped, 0.99), "ms", "<= 3 ms",
                   percentile(skipped, 0.99) <= 3);
        }
        // The process table's parents, which every pass reads: kept between readings (the pass's
        // way) and read whole by a table of its own each time.
        std::vector<double> kept, whole;
        std::size_t listedProcesses = 0;
        for (int i = 0; i < 200; ++i) {
            auto t0 = Clock::now();
            // Uses the table that the manager's owner filter also reads, so what it keeps from
            // earlier readings is reused here.
            listedProcesses = processes.parentMap().size();
            kept.push_back(millis(Clock::now() - t0));
            t0 = Clock::now();
            // A temporary table has nothing kept from before, so the reading is a full one.
            // Creating and destroying it is part of the time.
            platform::ProcProcessTable().parentMap();
            whole.push_back(millis(Clock::now() - t0));
        }
        const std::string label = "  of which the parents of " + std::to_string(listedProcesses) + " processes, p50";
        std::printf("%-52s %12.3f ms   (reference)\n", label.c_str(), percentile(kept, 0.5));
        std::printf("%-52s %12.3f ms   (reference)\n", "  the same parents read whole, p50", percentile(whole, 0.5));

        // Measures one way of discovery at a time. By polling, each window starts after a further
        // (i * 37) % 750 ms, from 0 for the first to 703 for the twentieth, to spread the starts
        // over the interval. By input, polling is never started, so only the sync asked for can
        // find the window.
        const auto mappedToPublished = [&](bool byInput, int rounds) {
            std::vector<double> out;
            if (!byInput) manager.ensurePolling();
            for (int i = 0; i < rounds; ++i) {
                // Windows map at every point of the polling interval.
                if (!byInput) runFor([] { return false; }, std::chrono::milliseconds((i * 37) % 750));
                auto w = std::make_unique<quorvi::nettest::LineProcess>(std::vector<std::string>{
                    QUORVI_XWIN, "--class", "benchapp0,BenchApp0", "--geometry", "320x240+900+500"});
                const auto line = w->expect("mapped ", 10s);
                // Taken once the mapped line has arrived, so the start of the xwin process is not
                // counted.
                const auto t0 = Clock::now();
                // A window that did not map ends the series early. The samples so far are
                // returned, possibly none, which is why the callers check for an empty result.
                if (!line) break;
                // Skips the 7 characters of "mapped " and reads the rest as hexadecimal, with or
                // without a 0x prefix: "mapped 0x1400003" gives 0x1400003.
                const auto id = static_cast<std::uint32_t>(std::stoul(line->substr(7), nullptr, 16));
                if (byInput) manager.schedulePostInteractionSync();
                // A window that is not published within 10 s leaves no sample, so the percentiles
                // describe only those that arrived.
                if (runFor([&] { return published.contains(id); }, 10s)) out.push_back(millis(Clock::now() - t0));
                w.reset();
                // By polling, the next round waits until the closed window has left the topology.
                // By input the limit is 0, so this does nothing and the explicit sync below takes
                // its place, as no polling is there to notice the closing.
                runFor([&] { return !published.contains(id); }, byInput ? 0ms : 10s);
                if (byInput) {
                    manager.syncAppWindows(false);
                    runFor([&] { return !published.contains(id) && !manager.isPassRunning(); }, 10s);
                }
            }
            // Ends the polling, which would otherwise also find the windows of the input series
            // that follows. Any pass still running is then run out.
            manager.stopDiscoveryTasks();
            runFor([&] { return !manager.isPassRunning(); }, 30s);
            return out;
        };
        const auto polled = mappedToPublished(false, 20);
        if (!polled.empty()) {
            report("mapped -> published by polling, p50", percentile(polled, 0.5) / 1000, "s", "<= 0.5 s",
                   percentile(polled, 0.5) <= 500);
            report("mapped -> published by polling, p99", percentile(polled, 0.99) / 1000, "s", "<= 0.9 s",
                   percentile(polled, 0.99) <= 900);
        }
        const auto byInput = mappedToPublished(true, 20);
        if (!byInput.empty()) {
            report("mapped -> published after client input, p50", percentile(byInput, 0.5) / 1000, "s", "<= 0.15 s",
                   percentile(byInput, 0.5) <= 150);
            report("mapped -> published after client input, p99", percentile(byInput, 0.99) / 1000, "s", "<= 0.15 s",
                   percentile(byInput, 0.99) <= 150);
        }
    }
}

}  // namespace

// The exit status tells whether the parts could run and behaved as expected. A goal missed in a
// `report` line is only printed.
int main() {
    auto conn = platform::XConnection::open();
    if (!conn) {
        std::fprintf(stderr, "bench_sharing: no X server at DISPLAY (run it under tests/app/support/xenv --wm)\n");
        return 1;
    }
    // Holding the handles keeps the 50 windows open for the measurements on the real list, until
    // `finish` is called on each.
    std::vector<std::unique_ptr<quorvi::nettest::LineProcess>> windows;
    for (int a = 0; a < kApplications; ++a)
        for (int i = 0; i < kWindowsEach; ++i) {
            const std::string cls = "benchapp" + std::to_string(a) + ",BenchApp" + std::to_string(a);
            // Numbers the windows 0 to 49 across the applications. Window 3 of application 2 is
            // 23, titled doc-23 and placed at +460+276, so each one is shifted from the one before
            // and none is fully hidden behind another.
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
    // The minimised windows, primaries, clicks and desktop entries all stay empty, so the views
    // are timed without such history.
    sharing::MinimizedWindowMap minimized;
    const sharing::BundleWindowMap primaries;
    const sharing::BundleCountMap clicks;
    const std::vector<platform::DesktopEntry> entries;

    // Until the window manager lists every window.
    const auto deadline = Clock::now() + 30s;
    // The comma makes each test refresh first, since the snapshot is taken from the list last
    // read. Without it the loop would keep counting the same old list until the deadline.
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
        // Maps only the processes of shared applications; the others have no canonical id in
        // `shared` and stay out. Building the map is part of the timed work.
        sharing::PidBundleMap map;
        for (const auto& app : views.runningApplications())
            if (auto bundle = sharing::canonicalSharedBundleID(app.bundleId, shared)) map[app.pid] = *bundle;
        const auto o = views.currentOnScreenWindowSnapshot();
        // The order is fixed by the data: this view takes the visible ids of the first, and the
        // accessibility view takes this one's memory figures.
        const auto g = views.snapshotSharedCGAllSpacesWindows(map, o.visibleIDs);
        const auto a = views.snapshotOpenSharedAXWindows(map, g.memoryUsageByID, true,
                                                         {minimized, 0, primaries, clicks});
        signatureLength = o.signature.size() + g.signature.size() + a.signature.size();
        times.push_back(millis(Clock::now() - start));
    }

    // The window list read alone: the part of the views that is the X server's round trips.
    std::vector<double> listOnly;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = Clock::now();
        platform::SnapshotOptions options;
        options.excludeDesktopElements = true;
        const auto list = server.snapshot(options);
        listOnly.push_back(millis(Clock::now() - start));
        // The windows are still open, so an empty list means that the read failed and its time is
        // of no use.
        if (list.empty()) return 1;
    }

    // Fewer rounds than above, as each one starts a process and waits for it.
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
    std::printf("%-52s %12.3f ms   (reference)\n", "  of which the window list read, p50", percentile(listOnly, 0.5));
    // The anchor has no goal of its own, so it is passed as met.
    report("anchor: wmctrl -lGpx as a process, p50", anchorP50, "ms", "-", true);
    // Both were measured on the same display and windows, so the ratio does not hang on the
    // machine's speed alone: 1.5 ms against 3 ms gives 0.5 and is met.
    report("views p50 against the anchor's p50", p50 / anchorP50, "x", "<= 1", p50 <= anchorP50);

    // Must run while the 50 windows are open. The two parts after `finish` use scripted windows
    // and need none of them.
    discoveryOverRealWindows(*conn);
    for (auto& w : windows) w->finish(10s);
    const bool skipped = skippedPassCosts();
    const bool topology = topologyCosts();
    // Both results are computed beforehand, so one failing does not keep the other from running.
    // `stopToLastFrame` stands behind the `&&` and runs only when both held.
    return topology && skipped && quorvi::app::bench::stopToLastFrame() ? 0 : 1;
}
