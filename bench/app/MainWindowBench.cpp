// The main panel's costs, each beside its goal, on Qt's offscreen platform (a plain program:
// build/bench/app/bench_mainwindow): construction to the first painted frame, a tab switch to its
// new page painted, a language switch re-rendered and painted, and one re-render after 1,000
// store changes in one turn of the event loop; on the Remote Control page, a host card state change
// to its repaint, each host sheet shown and painted, and one poll of the permission guide; the
// home page with LAN peers, devices and sessions re-rendered, a keystroke in the quick-connect
// target field to its grouped text, and one tick of the step banner; each settings page built and
// painted, and the live log with 400 entries: one new line shown and followed, a level change, and
// the main thread's share of a core under 200 lines a second for 10 s; on the Link Check page: the
// rail of 50 diagnosed devices, a diagnosed device selected to its pane painted, and one progress step;
// on the Devices page with 500 saved devices: filter and search per keystroke, the grid's first
// layout, a search narrowing the grid to 5 cards laid out and painted, and each resize of a drawer
// drag at 120 events a second laid out and painted.
#include "app/devicebook/views/DeviceBookListView.hpp"
#include "app/l10n/AppLanguageManager.hpp"
#include "app/l10n/L10nLockStore.hpp"
#include "app/mainwindow/RemoteControlHomeView.hpp"
#include "app/mainwindow/WorkspaceBodyView.hpp"
#include "app/mainwindow/WorkspaceMainView.hpp"
#include "app/mainwindow/ViewRefresh.hpp"
#include "app/platform/fake/FakeUrlOpener.hpp"
#include "app/settingsviews/GeneralSettingsView.hpp"
#include "app/settingsviews/NetworkAndLogsView.hpp"
#include "app/settingsviews/SecurityAndPermissionsView.hpp"
#include "app/settingsviews/diagnosis/LinkDiagnosticsPresenter.hpp"
#include "app/settingsviews/diagnosis/views/LinkDiagnosticsView.hpp"
#include "app/store/AppState.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/testing/fakes/FakeNeighbours.hpp"
#include "bench/app/BenchStore.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

// A missed goal changes just the printed word: the program's exit code does not depend on `met`.
void report(const char* what, double value, const char* unit, const char* goal, bool met) {
    std::printf("%-58s %10.3f %-3s goal %-10s %s\n", what, value, unit, goal, met ? "met" : "MISSED");
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's samples keep their order. The index is size * p / 100, held
// to the last element: 200 samples at p95 read index 190, 11 samples at p50 read index 5. The
// vector must not be empty, as one element is read in every case.
double percentile(std::vector<double> samples, int p) {
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, samples.size() * static_cast<std::size_t>(p) / 100)];
}

// Handling one event can post others, such as a layout request or a repaint after a store change,
// so the queue gets three passes. The number is fixed, so a widget that keeps posting events
// cannot hold the program here. Most timed sections call this before they stop the clock, which
// makes the event work part of their figure.
void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// CPU time of the calling thread alone, so sleeping and the work of other threads do not count,
// unlike the wall time of msSince. 1 s and 500,000,000 ns give 1500 ms.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The settings pages and the live log.
void benchSettingsPages(bench::BenchStore& store, ManualExecutor& mainThread) {
    // The language manager and the opener are declared before the pages made from them, so they
    // are destroyed after them.
    AppLanguageManager languages(store.settings);
    platform::FakeUrlOpener opener;
    const auto makePage = [&](int which) -> std::unique_ptr<QWidget> {
        if (which == 0) return std::make_unique<GeneralSettingsView>(*store.state, languages, nullptr);
        if (which == 1) return std::make_unique<SecurityAndPermissionsView>(*store.state, languages, nullptr);
        return std::make_unique<NetworkAndLogsView>(*store.state, languages,
                                                    NetworkPageServices{opener, "https://source.example.test/quorvi"},
                                                    nullptr);
    };
    // In the order of makePage's numbers: 0 is the general page, 1 the security page, and any
    // other value the network page.
    const char* names[] = {"general settings page built and painted, median",
                           "security page built and painted, median",
                           "network & logs page built and painted, median"};
    // The level cycles through the values 0 to 3, so each level has its share of the lines when
    // the selected level changes later.
    for (int i = 0; i < 410; ++i)
        store.logger.log(static_cast<QuorviLogLevel>(i % 4), "BENCH", "a diagnostic line " + std::to_string(i));
    // What the logger queued for the main thread runs now, so that handing over these lines is not
    // billed to the first page built.
    mainThread.runPending();
    for (int which = 0; which < 3; ++which) {
        std::vector<double> builds;
        // Round 0 warms up and is not kept, which leaves 11 samples per page; their median is
        // index 5 of the sorted list.
        for (int round = 0; round < 12; ++round) {
            const Clock::time_point start = Clock::now();
            std::unique_ptr<QWidget> page = makePage(which);
            page->resize(682, 500);
            page->show();
            settle();
            (void)page->grab();
            // The sample is taken while the page still exists, so its destruction at the end of
            // the round is not counted.
            if (round > 0) builds.push_back(msSince(start));
        }
        const double median = percentile(builds, 50);
        report(names[which], median, "ms", "<= 25 ms", median <= 25.0);
    }

    // One page stays open for the rest of the log measurements, so they time updates of a list
    // that already exists and not its construction.
    auto network = std::make_unique<NetworkAndLogsView>(
        *store.state, languages, NetworkPageServices{opener, "https://source.example.test/quorvi"}, nullptr);
    network->resize(682, 700);
    network->show();
    settle();
    QScrollBar* bar = network->logList()->verticalScrollBar();
    std::vector<double> lines;
    for (int round = 0; round < 200; ++round) {
        store.logger.log(QuorviLogLevel::info, "BENCH", "a new line " + std::to_string(round));
        // The clock starts after the log call, so the figure covers the handover to the main
        // thread, the page's render and the events that follow, not the logger's own work on the
        // line.
        const Clock::time_point start = Clock::now();
        mainThread.runPending();
        network->refresh().renderNow();
        settle();
        lines.push_back(msSince(start));
    }
    // Checks the claim in the figure's name: after 200 added lines the scroll bar has to stand at
    // its end. Otherwise the time would belong to a list that stayed where it was.
    if (bar->value() != bar->maximum()) std::puts("(the list did not follow the newest line)");
    const double lineP95 = percentile(lines, 95);
    std::printf("(a new line shown and followed, median %.3f ms)\n", percentile(lines, 50));
    report("log list of 400: one new line shown and followed, p95", lineP95, "ms", "<= 1.5 ms", lineP95 <= 1.5);

    std::vector<double> levels;
    for (int round = 0; round < 40; ++round) {
        const Clock::time_point start = Clock::now();
        // Neighbouring rounds get different levels (1, 2, 3, 0, 1 and so on), so that from the
        // second round on the list has a real change to show.
        store.state->setSelectedLogLevel(static_cast<QuorviLogLevel>((round + 1) % 4));
        network->refresh().renderNow();
        settle();
        levels.push_back(msSince(start));
    }
    const double levelP95 = percentile(levels, 95);
    report("log list of 400: a level change, p95", levelP95, "ms", "<= 8 ms", levelP95 <= 8.0);
    // Both streaming runs below start from this same level, so the hidden and the shown figure
    // differ by the page and not by the filter.
    store.state->setSelectedLogLevel(QuorviLogLevel::debug);
    settle();

    // 200 lines a second for 10 s, as the logger hands them over; the main thread's CPU time, with
    // the page hidden (the logger's and the store's own part) and shown.
    const auto stream = [&] {
        // CPU time over wall time: 1500 ms of CPU in 10,000 ms of wall time is 15 %, exactly the
        // limit. The sleeps between lines add to the wall time but not to the CPU time.
        const double cpuStart = threadCpuMs();
        const Clock::time_point wallStart = Clock::now();
        for (int i = 0; i < 2000; ++i) {
            // Each line has its own due time counted from the start, 5 ms apart, so one slow line
            // does not push back the rest. 2,000 lines fill 10 s.
            std::this_thread::sleep_until(wallStart + std::chrono::milliseconds(5 * i));
            store.logger.log(static_cast<QuorviLogLevel>(i % 4), "BENCH", "a streamed line " + std::to_string(i));
            mainThread.runPending();
            QApplication::processEvents();
        }
        return (threadCpuMs() - cpuStart) / msSince(wallStart) * 100.0;
    };
    // The hidden run gives the cost without the page. It is printed for comparison and not
    // subtracted: the goal is judged on the full share with the page shown.
    network->hide();
    const double hidden = stream();
    network->show();
    settle();
    const double share = stream();
    std::printf("(the same with the page hidden: %.1f %%)\n", hidden);
    report("200 log lines a second for 10 s: main thread's share", share, "%", "<= 15 %", share <= 15.0);
}

// The Devices page with 500 saved devices.
void benchDevicesPage(ManualExecutor& mainThread) {
    // A store of its own, so the 500 devices do not mix with those that main planted in the shared
    // store.
    bench::BenchStore store("devices", mainThread);
    const char* tags[] = {"常用", "办公", "家里", "服务器", "Lab", "Build"};
    std::vector<ManagedRemoteDevice> book;
    for (int i = 0; i < 500; ++i) {
        // The names decide what the search finds: i % 100 == 7 holds for 7, 107, 207, 307 and 407,
        // so exactly 5 of the 500 are render nodes. The other fields mix odd and even targets,
        // empty and filled passwords, six tags and a few notes, so that filtering meets varied
        // data.
        ManagedRemoteDevice d{.id = "d" + std::to_string(i),
                              .alias = (i % 100 == 7 ? "render node " : "Studio Mac ") + std::to_string(i),
                              .target = i % 2 ? std::to_string(601550000 + i) : "192.168.1." + std::to_string(i % 250),
                              .savedPassword = i % 3 ? "pw" : "",
                              .groupTag = tags[i % 6],
                              .isFavorite = i % 17 == 0,
                              .notes = i % 5 ? "" : "rack " + std::to_string(i)};
        // The same device goes to the store's fake book, which the page shows, and to the local
        // vector, on which filteredDevices is called directly without any widget.
        store.neighbours.deviceBook.plant(d);
        book.push_back(d);
    }

    // Filter and search, as each keystroke of "render node" runs them.
    std::vector<double> keystrokes;
    const std::string query = "render node";
    const std::map<std::string, RemoteSessionPhase::Kind> phases;
    // 20 rounds of the 11 prefixes, from "r" to "render node", give 220 samples; p95 is index 209.
    for (int round = 0; round < 20; ++round)
        for (std::size_t n = 1; n <= query.size(); ++n) {
            const Clock::time_point start = Clock::now();
            // Even rounds filter by the tag Lab, odd rounds pass "__all__", so the samples cover a
            // narrowed list and the wide one.
            const auto shown = filteredDevices(book, phases, round % 2 ? "__all__" : "Lab", query.substr(0, n));
            keystrokes.push_back(msSince(start));
            // A filter cannot return more devices than it was given. The test also makes use of
            // the result, so the call cannot be dropped as unused.
            if (shown.size() > book.size()) std::abort();
        }
    const double keyP95 = percentile(keystrokes, 95);
    report("devices: filter and search of 500 devices per keystroke, p95", keyP95, "ms", "<= 2 ms", keyP95 <= 2.0);

    // The grid's first layout: the page made, shown and laid out (the first round warms up).
    std::vector<double> firsts;
    // Five samples remain after the warm-up round, and the median is the third of them. Each round
    // makes a new page, since a page already laid out would not show the cost of the first layout.
    for (int round = 0; round < 6; ++round) {
        const Clock::time_point start = Clock::now();
        DeviceBookListView page(PageContext{.state = *store.state}, store.settings, nullptr);
        page.resize(1280, 800);
        page.show();
        settle();
        if (round > 0) firsts.push_back(msSince(start));
    }
    const double firstP50 = percentile(firsts, 50);
    report("devices: first layout of the grid of 500 cards, median", firstP50, "ms", "<= 120 ms", firstP50 <= 120.0);

    // This page stays for the narrowing and for the drawer drag below, so both work on a grid that
    // has been laid out before.
    DeviceBookListView page(PageContext{.state = *store.state}, store.settings, nullptr);
    page.resize(1280, 800);
    page.show();
    settle();
    std::vector<double> narrowings;
    for (int round = 0; round < 12; ++round) {
        const QString narrow = QStringLiteral("render node");
        // Each round first goes back to the full grid and paints it, outside the timing. Without
        // this, rounds after the first would search a grid that is already narrowed.
        page.searchField()->setText(QString());
        // QLineEdit does not send textEdited when setText changes the text, only when the user
        // edits it, so the signal is raised by hand here and below to stand for typing.
        Q_EMIT page.searchField()->textEdited(QString());
        settle();
        (void)page.grab();
        const Clock::time_point start = Clock::now();
        page.searchField()->setText(narrow);
        Q_EMIT page.searchField()->textEdited(narrow);
        settle();
        (void)page.grab();
        narrowings.push_back(msSince(start));
        // The 5 render nodes planted above. Any other number means the figure would describe a
        // different amount of work, so the program stops instead of printing it.
        if (page.model().devices.size() != 5) std::abort();
    }
    const double narrowP50 = percentile(narrowings, 50);
    report("devices: search narrowing 500 cards to 5, laid out and painted, median", narrowP50, "ms", "<= 16 ms",
           narrowP50 <= 16.0);

    // A drawer drag at 120 events a second: each move's resize laid out, and what it changes painted
    // (the grip and the drawer from the higher of their old and new tops down, which takes in the
    // strip of the card area a shorter drawer uncovers), as the window's repaint would.
    auto session = std::make_shared<FakeRemotePeerSession>(store.neighbours.log, "d1", nullptr);
    // A connected session with 24 applications gives the drawer something to lay out during the
    // drag. Its id d1 is that of a planted device, and it must stand both in the session map and
    // in the active order below.
    session->setAlias("Studio Mac 1");
    session->setPhase({RemoteSessionPhase::Kind::connected, ""});
    std::vector<RemoteAppSummary> apps;
    for (int i = 0; i < 24; ++i) {
        RemoteAppSummary a;
        a.bundle_id = "org.example.app" + std::to_string(i);
        a.name = "Application " + std::to_string(i);
        a.pid = 100 + static_cast<std::uint32_t>(i);
        a.window_count = 1;
        apps.push_back(a);
    }
    session->setRemoteApps(apps);
    store.state->setSessions(SessionMap{{"d1", session}});
    store.state->setActiveSessionOrder({"d1"});
    page.searchField()->setText(QString());
    Q_EMIT page.searchField()->textEdited(QString());
    settle();
    // Fetched after the settle, once the page has handled the new session.
    QWidget* grip = page.grip();
    const QPoint at = grip->rect().center();
    // The drag is a press, 240 moves and a release, sent straight to the grip. sendEvent returns
    // when the event has been handled, so each move's work falls inside its own timing.
    QMouseEvent press(QEvent::MouseButtonPress, at, grip->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grip, &press);
    std::vector<double> moves;
    const auto period = std::chrono::microseconds(1000000 / 120);
    // Due times advance by a fixed 8333 microseconds, whatever a move costs. If one takes longer,
    // the next sleep is shorter or returns at once, as with a pointer that does not wait for the
    // window.
    Clock::time_point next = Clock::now();
    for (int i = 1; i <= 240; ++i) {
        std::this_thread::sleep_until(next);
        next += period;
        // The offset from the grip's centre rises and falls in steps of 3 pixels: i = 30 gives 90
        // up, i = 60 the peak of 180, i = 90 again 90 and i = 120 none. The 240 moves make two
        // such cycles, so the samples hold both growing and shrinking.
        const QPoint to = at - QPoint(0, (i % 120) < 60 ? (i % 60) * 3 : (60 - i % 60) * 3);
        const int oldTop = grip->mapTo(&page, QPoint(0, 0)).y();
        const Clock::time_point start = Clock::now();
        // As in Qt's own move events, the changed button is NoButton while the left button is
        // listed as held.
        QMouseEvent move(QEvent::MouseMove, to, grip->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grip, &move);
        settle();
        // y grows downwards, so the smaller value is the higher edge. With the grip at 500 before
        // and 497 after the move, the painted part starts at 497 and is 303 high on this page of
        // 800.
        const int top = std::min(oldTop, grip->mapTo(&page, QPoint(0, 0)).y());
        (void)page.grab(QRect(0, top, page.width(), page.height() - top));
        moves.push_back(msSince(start));
    }
    QMouseEvent release(QEvent::MouseButtonRelease, at, grip->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(grip, &release);
    const double moveP95 = percentile(moves, 95);
    std::printf("(drawer drag resize median %.3f ms)\n", percentile(moves, 50));
    report("devices: drawer drag resize laid out and painted, p95", moveP95, "ms", "<= 8 ms", moveP95 <= 8.0);
    // The session leaves the store and the events run while page and session both still exist, so
    // the page can handle the removal before either is destroyed.
    store.state->setSessions({});
    store.state->setActiveSessionOrder({});
    settle();
}

// Counts the paint events of a widget and of the widgets inside it.
struct PaintCount final : QObject {
    // A filter on the application object sees the events of every widget in the main thread,
    // including children made after this counter. It needs a QApplication, and the watched widget
    // must live as long as the counter, because each paint event compares against its pointer.
    explicit PaintCount(QWidget* widget) : widget(widget) { qApp->installEventFilter(this); }
    ~PaintCount() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override {
        // isWidgetType makes the static_cast below valid. The count goes up before the widget
        // handles the event.
        if (event->type() == QEvent::Paint && object->isWidgetType()) {
            auto* painted = static_cast<QWidget*>(object);
            if (painted == widget || widget->isAncestorOf(painted)) ++count;
        }
        // False lets the event go on to its receiver; returning true would stop the very painting
        // that is being counted.
        return false;
    }
    QWidget* widget;
    int count = 0;
};

// The Link Check page over 50 saved devices, each with a stored report.
void benchLinkCheck(ManualExecutor& mainThread) {
    // Has its own store, so it can run alone for the "linkcheck" argument as well as at the end of
    // the full run.
    bench::BenchStore diag("linkcheck", mainThread);
    DiagReportMap reports;
    for (int i = 0; i < 50; ++i) {
        const std::string id = "dev" + std::to_string(i);
        diag.neighbours.deviceBook.plant(std::to_string(601550000 + i), id, "pw");
        LinkDiagReportModel report;
        report.ok = true;
        // Odd devices have a relayed link and even ones a LAN link, and the round trip runs from
        // 20 to 69 ms, so the 50 evaluations do not all see the same input.
        report.link_mode = i % 2 ? "wan_relay" : "lan";
        report.rtt_avg_ms = 20 + i;
        report.jitter_ms = 3;
        report.downlink_mbps = 40;
        // The key is the id the device was planted under, which is what ties the report to its
        // row.
        reports[id] = report;
    }
    diag.state->setDiagReportsByDeviceID(reports);
    LinkDiagnosticsView page(*diag.state, {}, WallClock::system(), nullptr);
    page.resize(1066, 760);
    page.show();
    settle();
    std::vector<double> rails, pages;
    for (int round = 0; round < 40; ++round) {
        Clock::time_point start = Clock::now();
        // Called directly to time the rail's rows without widgets; renderNow then gets a clock of
        // its own for the page.
        const auto rows = presentDiagRail(*diag.state, WallClock::system().now());
        rails.push_back(msSince(start));
        if (rows.size() != 50) std::puts("(the rail lost rows)");
        start = Clock::now();
        page.renderNow();
        pages.push_back(msSince(start));
    }
    const double railP50 = percentile(rails, 50);
    report("link check: rail of 50 diagnosed devices (50 evaluations), median", railP50, "ms", "<= 3 ms",
           railP50 <= 3.0);
    std::printf("(the whole page re-rendered, rail and pane, median %.3f ms)\n", percentile(pages, 50));

    // What the event loop repaints of the shown page (the pane and the two rows whose selection
    // moved), each round checked to have painted the pane; beside it the whole page painted anew.
    auto* pane = page.findChild<QScrollArea*>("quorvi.diag.pane")->viewport();
    // The viewport is counted because a scroll area's content is painted inside it. It was found
    // by its object name, with no test for null, so a renamed pane would break this benchmark at
    // run time and not at compile time.
    PaintCount panePaints(pane);
    std::vector<double> selects, grabs;
    const auto devices = diag.state->sortedDiagnosticDevices();
    for (int round = 0; round < 80; ++round) {
        const int before = panePaints.count;
        const Clock::time_point start = Clock::now();
        // Walks through the devices in order and wraps after 50, so neighbouring rounds select
        // different devices and the selection moves each time.
        diag.state->selectDeviceForDiagnostics(devices[static_cast<std::size_t>(round) % devices.size()], false);
        settle();
        // Even rounds time what the event loop repaints by itself, odd rounds add a grab of the
        // whole page: 40 samples of each. They are kept apart because the grab paints everything,
        // changed or not, and would hide the smaller cost. The paint check comes after the sample
        // is taken.
        if (round % 2 == 0) {
            selects.push_back(msSince(start));
            if (panePaints.count == before) std::puts("(a selection did not repaint the pane)");
        } else {
            (void)page.grab();
            grabs.push_back(msSince(start));
        }
    }
    const double selectP50 = percentile(selects, 50);
    report("link check: diagnosed device selected to pane painted, median", selectP50, "ms", "<= 16 ms",
           selectP50 <= 16.0);
    std::printf("(the same with the whole page painted again, median %.3f ms)\n", percentile(grabs, 50));

    // Puts the page into a running test of the first device, selected and under test at once, so
    // that the progress card is on show before any step is timed.
    diag.state->selectDeviceForDiagnostics(devices.front(), false);
    diag.state->setDiagIsRunning(true);
    diag.state->setDiagTestingDeviceID(devices.front().id);
    settle();
    std::vector<double> steps, stepGrabs;
    const char* stages[] = {"stage:handshake", "stage:path", "stage:latency", "stage:bandwidth", "stage:summary"};
    // Looked up after the settle, once the page has rendered the running state. The pointer is
    // kept for the comparison after the loop.
    auto* bar = page.findChild<QProgressBar*>("quorvi.diag.progress.bar");
    PaintCount barPaints(bar);
    for (int round = 0; round < 100; ++round) {
        const int before = barPaints.count;
        const Clock::time_point start = Clock::now();
        // Two store changes make up one step and are settled together. Progress goes 0.2, 0.35,
        // 0.5, 0.65, 0.8 and then back to 0.2, so key and value differ from the previous round
        // each time.
        diag.state->setDiagStageKey(stages[round % 5]);
        diag.state->setDiagProgressValue(0.2 + 0.15 * (round % 5));
        settle();
        if (round % 2 == 0) {
            steps.push_back(msSince(start));
            if (barPaints.count == before) std::puts("(a step did not repaint the bar)");
        } else {
            (void)page.grab();
            stepGrabs.push_back(msSince(start));
        }
    }
    // The same pointer means that the 100 steps updated the existing bar. A new one would mean
    // that the card was built again, and the bar's paint counter would have been watching the
    // wrong widget.
    if (page.findChild<QProgressBar*>("quorvi.diag.progress.bar") != bar) std::puts("(the steps rebuilt the card)");
    const double stepP50 = percentile(steps, 50);
    report("link check: one progress step repainted, median", stepP50, "ms", "<= 2 ms", stepP50 <= 2.0);
    std::printf("(the same with the whole page painted again, median %.3f ms)\n", percentile(stepGrabs, 50));
}

}  // namespace


// Runs the benchmarks one after another on one thread, with one QApplication and one manual
// executor. Blocks that share the store put back what they changed, since later figures start from
// it. The exit code is 0 even when goals are missed; a host sheet that does not appear gives 1.
int main(int argc, char** argv) {
    // Qt chooses its platform when the QApplication is constructed, so this must come first. A
    // value already set in the environment wins, which allows a run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ManualExecutor mainThread;
    // "linkcheck": that page's figures alone.
    if (argc > 1 && std::string_view(argv[1]) == "linkcheck") {
        benchLinkCheck(mainThread);
        return 0;
    }
    bench::BenchStore store("mainwindow", mainThread);
    // Ids d0 to d19 without passwords; the sessions made further down use d0 to d3.
    for (int i = 0; i < 20; ++i)
        store.neighbours.deviceBook.plant(std::to_string(601550500 + i), "d" + std::to_string(i), "");

    // Construction to the first painted frame (the first one warms fonts and icons, not counted).
    std::vector<double> construct;
    for (int round = 0; round < 16; ++round) {
        const Clock::time_point start = Clock::now();
        auto view = std::make_unique<WorkspaceMainView>(*store.state, SteadyClock::system(), WorkspaceMainViewHooks{});
        view->show();
        settle();
        (void)view->grab();
        // Taken before the view is destroyed at the end of the round, so teardown is not counted;
        // 15 samples remain.
        if (round > 0) construct.push_back(msSince(start));
    }
    const double constructP50 = percentile(construct, 50);
    report("construction to first paint, median", constructP50, "ms", "<= 80 ms", constructP50 <= 80.0);

    {
        // The host card between its states, on the Remote Control page by itself: the store's
        // change, the page's render and the card painted again.
        RemoteControlHomeView page(PageContext{.state = *store.state}, nullptr);
        page.resize(680, 500);
        page.show();
        settle();
        std::vector<double> cardChanges;
        for (int round = 0; round < 200; ++round) {
            const Clock::time_point start = Clock::now();
            // Four rounds make a cycle: running with the permission, stopped without it, running
            // with it, stopped with it. The running flag flips every round, so the card has a
            // change to show each time.
            store.state->setIsHostRunning(round % 2 == 0);
            store.state->setHasAccessibilityPermission(round % 4 != 1);
            settle();
            (void)page.hostCard()->grab();
            // The first full cycle warms up, so each state has been painted once before samples
            // count.
            if (round >= 4) cardChanges.push_back(msSince(start));
        }
        // Back to a stopped host with its permission, as the blocks below use the same store.
        store.state->setIsHostRunning(false);
        store.state->setHasAccessibilityPermission(true);
        settle();
        const double cardP95 = percentile(cardChanges, 95);
        std::printf("(host card change median %.3f ms)\n", percentile(cardChanges, 50));
        report("host card state change to repaint, p95", cardP95, "ms", "<= 3 ms", cardP95 <= 3.0);
    }

    {
        // The home page full: 20 LAN peers, 6 devices shown, 4 sessions of 40 applications each.
        std::vector<DiscoveredPeer> peers;
        for (int i = 0; i < 20; ++i) {
            DiscoveredPeer peer;
            peer.device_id = "peer-" + std::to_string(i);
            peer.device_name = "Mac " + std::to_string(i);
            peer.addresses = {"fe80::" + std::to_string(i), "192.168.1." + std::to_string(10 + i)};
            peer.port = 39481;
            peers.push_back(peer);
        }
        store.state->setDiscoveredPeers(peers);
        SessionMap sessions;
        std::vector<std::string> order;
        // Keeps the fakes by their own type, so that their setters can be called after the
        // sessions have gone into the store.
        std::vector<std::shared_ptr<FakeRemotePeerSession>> held;
        for (int s = 0; s < 4; ++s) {
            const std::string id = "d" + std::to_string(s);
            auto session = std::make_shared<FakeRemotePeerSession>(store.neighbours.log, id, nullptr);
            // Session 0 is still connecting, which the banner measurement below needs; the other
            // three are connected.
            session->setPhase(RemoteSessionPhase{s == 0 ? RemoteSessionPhase::Kind::connecting
                                                        : RemoteSessionPhase::Kind::connected,
                                                 ""});
            session->setAlias("Studio " + std::to_string(s));
            session->setLinkBadge("LAN Direct");
            std::vector<RemoteAppSummary> apps;
            for (int a = 0; a < 40; ++a) {
                RemoteAppSummary app;
                app.bundle_id = "com.example.app" + std::to_string(a);
                app.name = "App " + std::to_string(a);
                apps.push_back(app);
            }
            session->setRemoteApps(apps);
            sessions[id] = session;
            order.push_back(id);
            held.push_back(session);
        }
        store.state->setSessions(sessions);
        store.state->setActiveSessionOrder(order);
        store.state->setSelectedSessionID("d0");
        store.state->setSelectedTab(SidebarTab::remoteHome);
        RemoteControlHomeView page(PageContext{.state = *store.state}, nullptr);
        page.resize(1100, 1300);
        page.show();
        settle();
        std::vector<double> renders;
        std::vector<double> painted;
        for (int round = 0; round < 100; ++round) {
            // Changes one of the connected sessions 1 to 3 in turn, before the clock starts, so
            // that each render has a new window count to show.
            held[1 + round % 3]->setOpenWindowCount(round);
            const Clock::time_point start = Clock::now();
            page.render();
            // Both figures count from the same start: this one is the render alone, the one after
            // the grab is render and painting together.
            if (round >= 4) renders.push_back(msSince(start));
            (void)page.grab();
            if (round >= 4) painted.push_back(msSince(start));
        }
        // The whole page painted again, as a window's expose would: what the user waits for.
        const double paintedP95 = percentile(painted, 95);
        std::printf("(home page render median %.3f p95 %.3f ms; with the page painted median %.3f ms)\n",
                    percentile(renders, 50), percentile(renders, 95), percentile(painted, 50));
        report("home page (20 peers, 6 devices, 4x40 apps) re-rendered and painted, p95", paintedP95, "ms",
               "<= 8 ms", paintedP95 <= 8.0);

        // A keystroke in the target field to its grouped text.
        SmartTargetTextField* field = page.connectCard()->targetField();
        field->setFocus();
        std::vector<double> keys;
        for (int round = 0; round < 400; ++round) {
            // Empties the field every ninth round, outside the timing, so it holds nine digits at
            // most, the length of the numeric targets planted above. The first nine keys are
            // warm-up and are not kept.
            if (round % 9 == 0) field->setBoundText(QString());
            const char digit = static_cast<char>('0' + round % 10);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + round % 10, Qt::NoModifier, QString(QChar(digit)));
            const Clock::time_point start = Clock::now();
            // Returns once the field has handled the key. No events are processed before the
            // sample, so a repaint that the key asks for is not part of the figure.
            QApplication::sendEvent(field, &press);
            if (round >= 9) keys.push_back(msSince(start));
        }
        const double keyP95 = percentile(keys, 95);
        std::printf("(keystroke median %.4f ms, field \"%s\")\n", percentile(keys, 50),
                    field->text().toStdString().c_str());
        report("keystroke in the target field to grouped text, p95", keyP95, "ms", "<= 1 ms", keyP95 <= 1.0);

        // One tick of the banner of the connecting session.
        held[0]->setConnectingStartedAt(store.timers.now());
        page.render();
        settle();
        std::vector<double> ticks;
        for (int round = 0; round < 200; ++round) {
            const Clock::time_point start = Clock::now();
            store.timers.advance(std::chrono::seconds(1));
            // No settle before the sample: the figure is the work done inside advance, not the
            // painting that may follow. The ticking flag printed below shows whether the banner
            // was still running at the end.
            if (round >= 4) ticks.push_back(msSince(start));
        }
        const double tickP95 = percentile(ticks, 95);
        std::printf("(banner tick median %.4f ms, ticking %d)\n", percentile(ticks, 50),
                    page.connectCard()->banner()->ticking() ? 1 : 0);
        report("one banner tick, p95", tickP95, "ms", "<= 0.5 ms", tickP95 <= 0.5);
        store.state->setSessions({});
        store.state->setActiveSessionOrder({});
        store.state->setDiscoveredPeers({});
        settle();
    }

    {
        // The sheets of a host start, over the main panel.
        WorkspaceMainView home(*store.state, SteadyClock::system(), WorkspaceMainViewHooks{},
                               PageFactories{{SidebarTab::remoteHome, remoteHomePage()}});
        store.state->setSelectedTab(SidebarTab::remoteHome);
        home.show();
        settle();
        std::vector<double> sheets;
        for (int round = 0; round < 24; ++round) {
            // Even rounds show the warning and odd rounds the permission guide, so dropping the
            // first two rounds warms up each sheet once.
            const bool warning = round % 2 == 0;
            const Clock::time_point start = Clock::now();
            if (warning)
                store.state->setShowingAntiFraudSheet(true);
            else
                store.state->openPermissionGuide(false);
            settle();
            QDialog* sheet = home.body()->sheets().current();
            // Without a sheet there is nothing to grab or time, so the program ends with an error
            // code.
            if (!sheet) return 1;
            (void)sheet->grab();
            if (round >= 2) sheets.push_back(msSince(start));
            // Closes the sheet through the store, after the sample and with its events handled, so
            // that the next round times the opening of a sheet with none in place.
            if (warning)
                store.state->cancelAntiFraudWarning();
            else
                store.state->cancelPermissionGuide();
            settle();
        }
        const double sheetP95 = percentile(sheets, 95);
        std::printf("(host sheet median %.3f max %.3f ms)\n", percentile(sheets, 50),
                    *std::max_element(sheets.begin(), sheets.end()));
        report("host sheet shown and painted, p95", sheetP95, "ms", "<= 25 ms", sheetP95 <= 25.0);

        // A guide left open while a permission is missing: each poll is the store's check and the one
        // re-render it causes.
        store.permissions.accessibility = false;
        // The fake permission and the store's flag must agree that it is missing; a check that
        // found it granted could end the guide before the polls are timed.
        store.state->setHasAccessibilityPermission(false);
        store.state->openPermissionGuide(true);
        settle();
        std::vector<double> polls;
        for (int round = 0; round < 200; ++round) {
            const Clock::time_point start = Clock::now();
            // One simulated second per poll. Unlike the banner's tick, the settle is inside the
            // timing, so the re-render counts too.
            store.timers.advance(std::chrono::seconds(1));
            settle();
            polls.push_back(msSince(start));
        }
        // If the guide had closed on the way, the later samples would have timed seconds without a
        // poll.
        if (home.body()->sheets().currentName() != "permissionGuide") std::puts("(the guide closed)");
        const double pollP95 = percentile(polls, 95);
        report("one permission guide poll on the main thread, p95", pollP95, "ms", "<= 0.5 ms", pollP95 <= 0.5);
        store.state->cancelPermissionGuide();
        // Fake and store are both put back, for the same reason that both were changed.
        store.permissions.accessibility = true;
        store.state->setHasAccessibilityPermission(true);
        settle();
    }

    // This view stays alive to the end of main, so it also exists while the page benchmarks at the
    // bottom run, and their settle calls handle its events as well.
    WorkspaceMainView view(*store.state, SteadyClock::system(), WorkspaceMainViewHooks{});
    view.show();
    settle();
    // Painting with nothing changed, as a yardstick: each tab switch and language switch below
    // contains one such grab.
    std::vector<double> grabs;
    for (int round = 0; round < 40; ++round) {
        const Clock::time_point start = Clock::now();
        (void)view.grab();
        grabs.push_back(msSince(start));
    }
    std::printf("(painting the whole window, median %.3f ms)\n", percentile(grabs, 50));
    std::vector<double> switches;
    for (int round = 0; round < 40; ++round)
        for (const SidebarTab tab : kAllSidebarTabs) {
            const Clock::time_point start = Clock::now();
            store.state->setSelectedTab(tab);
            settle();
            (void)view.grab();
            // No warm-up is dropped here, so the first visit to each tab is among the samples.
            switches.push_back(msSince(start));
        }
    const double switchP95 = percentile(switches, 95);
    std::printf("(tab switch median %.3f ms)\n", percentile(switches, 50));
    {
        std::vector<double> renderOnly, layoutOnly;
        for (int round = 0; round < 20; ++round)
            for (const SidebarTab tab : kAllSidebarTabs) {
                // A second pass splits the switch in two. The store change itself is outside both
                // clocks; renderNow is timed first, then the events it leaves behind, without a
                // grab.
                store.state->setSelectedTab(tab);
                Clock::time_point start = Clock::now();
                view.body()->refresh().renderNow();
                renderOnly.push_back(msSince(start));
                start = Clock::now();
                settle();
                layoutOnly.push_back(msSince(start));
            }
        std::printf("(render median %.3f p95 %.3f; events after it median %.3f p95 %.3f ms)\n", percentile(renderOnly, 50),
                    percentile(renderOnly, 95), percentile(layoutOnly, 50), percentile(layoutOnly, 95));
    }
    report("tab switch to new page painted, p95", switchP95, "ms", "<= 16 ms", switchP95 <= 16.0);

    std::vector<double> languages;
    // Neighbours differ, also across the wrap from English back to German, so every round
    // switches. English comes last, so the benchmarks that follow run in it.
    const AppLanguage order[] = {AppLanguage::de, AppLanguage::ja, AppLanguage::ru, AppLanguage::zhHans,
                                 AppLanguage::en};
    for (int round = 0; round < 4; ++round)
        for (const AppLanguage language : order) {
            const Clock::time_point start = Clock::now();
            // The selection must change first, because the two calls after it renew the texts and
            // have to find the new language.
            L10nLockStore::shared().setSelection(language);
            view.retranslate();
            store.state->refreshLocalizedState();
            settle();
            (void)view.grab();
            languages.push_back(msSince(start));
        }
    // The slowest of 20 switches; p95 would read index 19 here, which is the same sample.
    const double languageMax = *std::max_element(languages.begin(), languages.end());
    report("language switch re-rendered and painted, max", languageMax, "ms", "<= 60 ms", languageMax <= 60.0);

    std::vector<double> renders;
    for (int round = 0; round < 50; ++round) {
        // The running number makes every text new, for example 2000 to 2999 in round 2, so none of
        // the 1,000 changes repeats the value before it. No events are processed in between, which
        // makes them one turn of the event loop.
        for (int i = 0; i < 1000; ++i) store.state->setStatusLog("change " + std::to_string(round * 1000 + i));
        // Read after the changes and before the settle, so the check below counts the renders of
        // the settle, which must be exactly one.
        const int before = view.body()->refresh().renders();
        const Clock::time_point start = Clock::now();
        settle();
        renders.push_back(msSince(start));
        if (view.body()->refresh().renders() != before + 1) std::puts("(more than one render for one turn)");
    }
    const double renderP95 = percentile(renders, 95);
    report("1,000 store changes in one turn: the one re-render, p95", renderP95, "ms", "<= 3 ms", renderP95 <= 3.0);

    // The settings pages use the shared store, with the log lines they add to it; the two page
    // benchmarks after it make their own stores and share just the executor.
    benchSettingsPages(store, mainThread);
    benchLinkCheck(mainThread);
    benchDevicesPage(mainThread);
    return 0;
}
