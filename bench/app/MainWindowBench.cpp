// The main panel's costs, each beside its goal, on Qt's offscreen platform (a plain program:
// build/bench/app/bench_mainwindow): construction to the first painted frame, a tab switch to its
// new page painted, a language switch re-rendered and painted, and one re-render after 1,000
// store changes in one turn of the event loop; on the Remote Control page, a host card state change
// to its repaint, each host sheet shown and painted, and one poll of the permission guide; the
// home page with LAN peers, devices and sessions re-rendered, a keystroke in the quick-connect
// target field to its grouped text, and one tick of the step banner.
#include "app/l10n/L10nLockStore.hpp"
#include "app/mainwindow/RemoteControlHomeView.hpp"
#include "app/mainwindow/WorkspaceBodyView.hpp"
#include "app/mainwindow/WorkspaceMainView.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/testing/fakes/FakeNeighbours.hpp"
#include "bench/app/BenchStore.hpp"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

void report(const char* what, double value, const char* unit, const char* goal, bool met) {
    std::printf("%-58s %10.3f %-3s goal %-10s %s\n", what, value, unit, goal, met ? "met" : "MISSED");
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> samples, int p) {
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, samples.size() * static_cast<std::size_t>(p) / 100)];
}

void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ManualExecutor mainThread;
    bench::BenchStore store("mainwindow", mainThread);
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
            store.state->setIsHostRunning(round % 2 == 0);
            store.state->setHasAccessibilityPermission(round % 4 != 1);
            settle();
            (void)page.hostCard()->grab();
            if (round >= 4) cardChanges.push_back(msSince(start));
        }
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
        std::vector<std::shared_ptr<FakeRemotePeerSession>> held;
        for (int s = 0; s < 4; ++s) {
            const std::string id = "d" + std::to_string(s);
            auto session = std::make_shared<FakeRemotePeerSession>(store.neighbours.log, id, nullptr);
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
        page.resize(1100, 900);
        page.show();
        settle();
        std::vector<double> renders;
        std::vector<double> painted;
        for (int round = 0; round < 100; ++round) {
            held[1 + round % 3]->setOpenWindowCount(round);
            const Clock::time_point start = Clock::now();
            page.render();
            if (round >= 4) renders.push_back(msSince(start));
            (void)page.grab();
            if (round >= 4) painted.push_back(msSince(start));
        }
        const double renderP95 = percentile(renders, 95);
        std::printf("(home page render median %.3f ms; with the page painted median %.3f p95 %.3f ms)\n",
                    percentile(renders, 50), percentile(painted, 50), percentile(painted, 95));
        report("home page (20 peers, 6 devices, 4x40 apps) re-rendered, p95", renderP95, "ms", "<= 8 ms",
               renderP95 <= 8.0);

        // A keystroke in the target field to its grouped text.
        SmartTargetTextField* field = page.connectCard()->targetField();
        field->setFocus();
        std::vector<double> keys;
        for (int round = 0; round < 400; ++round) {
            if (round % 9 == 0) field->setBoundText(QString());
            const char digit = static_cast<char>('0' + round % 10);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + round % 10, Qt::NoModifier, QString(QChar(digit)));
            const Clock::time_point start = Clock::now();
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
            const bool warning = round % 2 == 0;
            const Clock::time_point start = Clock::now();
            if (warning)
                store.state->setShowingAntiFraudSheet(true);
            else
                store.state->openPermissionGuide(false);
            settle();
            QDialog* sheet = home.body()->sheets().current();
            if (!sheet) return 1;
            (void)sheet->grab();
            if (round >= 2) sheets.push_back(msSince(start));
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
        store.state->setHasAccessibilityPermission(false);
        store.state->openPermissionGuide(true);
        settle();
        std::vector<double> polls;
        for (int round = 0; round < 200; ++round) {
            const Clock::time_point start = Clock::now();
            store.timers.advance(std::chrono::seconds(1));
            settle();
            polls.push_back(msSince(start));
        }
        if (home.body()->sheets().currentName() != "permissionGuide") std::puts("(the guide closed)");
        const double pollP95 = percentile(polls, 95);
        report("one permission guide poll on the main thread, p95", pollP95, "ms", "<= 0.5 ms", pollP95 <= 0.5);
        store.state->cancelPermissionGuide();
        store.permissions.accessibility = true;
        store.state->setHasAccessibilityPermission(true);
        settle();
    }

    WorkspaceMainView view(*store.state, SteadyClock::system(), WorkspaceMainViewHooks{});
    view.show();
    settle();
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
            switches.push_back(msSince(start));
        }
    const double switchP95 = percentile(switches, 95);
    std::printf("(tab switch median %.3f ms)\n", percentile(switches, 50));
    {
        std::vector<double> renderOnly, layoutOnly;
        for (int round = 0; round < 20; ++round)
            for (const SidebarTab tab : kAllSidebarTabs) {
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
    const AppLanguage order[] = {AppLanguage::de, AppLanguage::ja, AppLanguage::ru, AppLanguage::zhHans,
                                 AppLanguage::en};
    for (int round = 0; round < 4; ++round)
        for (const AppLanguage language : order) {
            const Clock::time_point start = Clock::now();
            L10nLockStore::shared().setSelection(language);
            view.retranslate();
            store.state->refreshLocalizedState();
            settle();
            (void)view.grab();
            languages.push_back(msSince(start));
        }
    const double languageMax = *std::max_element(languages.begin(), languages.end());
    report("language switch re-rendered and painted, max", languageMax, "ms", "<= 60 ms", languageMax <= 60.0);

    std::vector<double> renders;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 1000; ++i) store.state->setStatusLog("change " + std::to_string(round * 1000 + i));
        const int before = view.body()->refresh().renders();
        const Clock::time_point start = Clock::now();
        settle();
        renders.push_back(msSince(start));
        if (view.body()->refresh().renders() != before + 1) std::puts("(more than one render for one turn)");
    }
    const double renderP95 = percentile(renders, 95);
    report("1,000 store changes in one turn: the one re-render, p95", renderP95, "ms", "<= 3 ms", renderP95 <= 3.0);

    return 0;
}
