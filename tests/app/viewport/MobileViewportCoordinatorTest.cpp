// The coordinator of mobile viewports on manual timers, over a desktop whose window manager carries
// moves out at once: fits, zoom keys, switch restores, the disconnect grace, the ledger on disk and
// the crash leftovers of a previous run.
#include "app/capture/MobileViewportCoordinator.hpp"

#include "app/platform/fake/FakeInputInjection.hpp"
#include "app/platform/fake/FakeScreens.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/support/ManualTimers.hpp"
#include "app/testing/fakes/FakeNeighbours.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace quorvi::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Rect;
using platform::WindowInfo;

// Windows a test places, and a window manager that does what it is asked at once (a window with
// a minimum width stays that wide).
class Desktop final : public platform::WindowServer, public platform::WindowControl {
public:
    // Of the options only onlyWindow is honoured; the windows come back as copies in the order
    // they were added.
    std::vector<WindowInfo> snapshot(const platform::SnapshotOptions& options) override {
        std::vector<WindowInfo> out;
        for (const WindowInfo& w : windows)
            if (!options.onlyWindow || w.id == *options.onlyWindow) out.push_back(w);
        return out;
    }
    std::optional<platform::DesktopState> desktops() override { return std::nullopt; }
    std::optional<QImage> windowIcon(std::uint32_t) override { return std::nullopt; }
    bool activate(std::uint32_t id) override { return act("activate", id, [](WindowInfo&) {}); }
    bool raise(std::uint32_t id) override { return act("raise", id, [](WindowInfo& w) { w.minimised = false; }); }
    // minWidth[id] creates a 0 entry for a window without a minimum, so the asked width stands. A
    // minimum of 600 turns a request for 430 into 600 and leaves the height as asked.
    bool moveResize(std::uint32_t id, const Rect& r) override {
        return act("moveResize", id, [&](WindowInfo& w) {
            w.bounds = r;
            w.bounds.width = std::max(r.width, minWidth[id]);
        });
    }
    bool minimise(std::uint32_t id) override { return act("minimise", id, [](WindowInfo& w) { w.minimised = true; }); }
    bool setFullScreen(std::uint32_t, bool) override { return false; }
    bool close(std::uint32_t) override { return false; }
    bool isSizeSettable(std::uint32_t) override { return true; }
    std::optional<std::uint32_t> focusedWindow() override { return std::nullopt; }

    // The reference points into the vector: adding or erasing a window can invalidate it.
    WindowInfo& add(std::uint32_t id, std::int32_t pid, std::string appId, Rect bounds) {
        WindowInfo window;
        window.id = id;
        window.pid = pid;
        window.bounds = bounds;
        window.title = "w" + std::to_string(id);
        window.appId = std::move(appId);
        window.type = platform::WindowType::normal;
        window.managed = true;
        window.viewable = true;
        windows.push_back(std::move(window));
        return windows.back();
    }
    // Null when no window has this id. The pointer lasts only until windows is next added to or
    // erased from, so tests look the window up again each time.
    WindowInfo* find(std::uint32_t id) {
        const auto it = std::ranges::find(windows, id, &WindowInfo::id);
        return it == windows.end() ? nullptr : &*it;
    }
    std::vector<std::string> requestsFor(std::uint32_t id) const {
        std::vector<std::string> out;
        for (const auto& [what, window] : requests)
            if (window == id) out.push_back(what);
        return out;
    }

    std::vector<WindowInfo> windows;
    std::map<std::uint32_t, double> minWidth;
    // What was asked through act, in order, including requests for windows that no longer exist.
    std::vector<std::pair<std::string, std::uint32_t>> requests;

private:
    // Logs the request before looking for the window, so a test can see attempts that failed. An
    // unknown id gives false and changes nothing.
    template <typename F>
    bool act(const char* what, std::uint32_t id, F change) {
        requests.emplace_back(what, id);
        WindowInfo* w = find(id);
        if (w == nullptr) return false;
        change(*w);
        return true;
    }
};

// In decimal 4194305, the form in which the log lines name this window.
constexpr std::uint32_t kTerm = 0x400001;
constexpr std::int32_t kTermPid = 4100;
const std::string kTermApp = "org.gnome.Terminal";
// One press is four events: the modifier goes down first and comes up last, around the key itself.
const std::vector<std::string> kCtrlEquals{"key ffe3 down", "key 3d down", "key 3d up", "key ffe3 up"};
const std::vector<std::string> kCtrlMinus{"key ffe3 down", "key 2d down", "key 2d up", "key ffe3 up"};

// The events of n presses in a row; two presses give 8 events.
std::vector<std::string> times(const std::vector<std::string>& press, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), press.begin(), press.end());
    return out;
}

// A target of 0 stands for no particular window. The canvas of 540 x 960 leads to a placed size of
// 430 x 764, since 430 * 960 / 540 is 764.4.
MobileViewportSpec phone(std::uint32_t target) {
    return MobileViewportSpec{.enabled = true, .canvasWidthPt = 540, .canvasHeightPt = 960, .devicePixelRatio = 2,
                              .deviceKind = "phone", .targetWindowID = target, .disconnectGraceSecs = 15};
}

class MobileViewportCoordinatorTest : public testing::Test {
protected:
    // The terminal goes in first; a later test erases it as windows.begin().
    MobileViewportCoordinatorTest() {
        desktop.add(kTerm, kTermPid, kTermApp, {100, 200, 800, 600});
        desktop.add(0x500001, 5100, "org.gnome.Calculator", {1000, 100, 500, 400});
    }

    // Kept out of the constructor so that a test can first arrange windows, a ledger or a zoom
    // book for the coordinator to find at its start. The one Desktop serves both as window server
    // and as window control.
    MobileViewportCoordinator& start() {
        coordinator = std::make_unique<MobileViewportCoordinator>(MobileViewportCoordinator::Services{
            desktop, desktop, screens, keys, display, timers, WallClock::system(), logger, folder});
        coordinator->setOnWindowFitted([this](std::uint32_t id) { fitted.push_back(id); });
        return *coordinator;
    }

    // Fits the window for a default phone request and lets every wait run.
    void fit(std::uint32_t id, std::int32_t delta = 0, const MobileViewportSpec& spec = phone(0),
             const std::optional<MobileViewportSpec>& previous = std::nullopt) {
        // The target is overwritten by id, so callers may pass phone(0). The spec is made active
        // before the fit, as a restore falling due checks whether its window is the target.
        MobileViewportSpec s = spec;
        s.targetWindowID = id;
        coordinator->setActiveSpec(s);
        bool done = false;
        coordinator->fitTargetWindow(s, previous, delta, [&] { done = true; });
        // Time moves only here, so waits and key presses run without real delay; the fit must
        // report its end within these two seconds, even when it left the window alone.
        timers.advance(2s);
        ASSERT_TRUE(done);
    }

    // Only the coordinator's category counts, so lines of other categories in the shared logger
    // cannot upset the line counts in the tests.
    std::vector<std::string> infoLines() {
        std::vector<std::string> out;
        for (const auto& e : logger.recentEntries(QuorviLogLevel::info, 100))
            if (e.category == "MOBILE_VP") out.push_back(e.formatted);
        return out;
    }

    // Call before start(), which is when leftovers are read. The folder is made here because the
    // fixture only names it.
    void writeLedger(const std::vector<PlacedMobileWindowRecord>& records) {
        fs::create_directories(folder);
        std::ofstream(ledgerFile()) << encodePlacedMobileWindows(records);
    }
    fs::path ledgerFile() const { return folder / "placed-mobile-windows.json"; }

    test::TempDir dir;
    fs::path folder = dir / "data" / "quorvi";
    Desktop desktop;
    // One screen with a 30 high bar on top: the work area runs from y 30 to 1080.
    platform::FakeScreens screens{{platform::ScreenInfo{.id = 1, .main = true, .width = 1920, .height = 1080,
                                                        .workY = 30, .workWidth = 1920, .workHeight = 1050}}};
    platform::FakeInputInjection keys;
    CallLog calls;
    FakeVirtualDisplayManager display{calls};
    ManualTimers timers;
    QuorviLogger logger{dir / "log" / "quorvi.log"};
    // Declared after the desktop, keys, timers and logger it is handed, so it is destroyed before
    // them; its destruction can still type keys.
    std::unique_ptr<MobileViewportCoordinator> coordinator;
    std::vector<std::uint32_t> fitted;
};

TEST_F(MobileViewportCoordinatorTest, ADefaultRequestFitsTheWindowZoomsItAndRestoreAllPutsItBack) {
    start();
    fit(kTerm);
    // 430 x 764 around the original centre x (500), its top (200) kept.
    EXPECT_EQ(desktop.find(kTerm)->bounds, (Rect{285, 200, 430, 764}));
    // Without a stored zoom book a phone gets two steps.
    EXPECT_EQ(keys.events, times(kCtrlEquals, 2));
    EXPECT_EQ(fitted, std::vector<std::uint32_t>{kTerm});
    const auto ledger = PlacedMobileWindowLedger(ledgerFile()).load();
    ASSERT_TRUE(ledger);
    ASSERT_EQ(ledger->size(), 1u);
    EXPECT_EQ((*ledger)[0].appliedZoomSteps, 2);
    EXPECT_EQ((*ledger)[0].placedWidth, 430);
    EXPECT_EQ((*ledger)[0].originalWidth, 800);
    EXPECT_EQ((*ledger)[0].hasPlacedGeometry, true);

    // Cleared so that the next check sees only the keys of the restore.
    keys.events.clear();
    coordinator->restoreAll(true);
    timers.advance(2s);
    EXPECT_EQ(desktop.find(kTerm)->bounds, (Rect{100, 200, 800, 600}));
    EXPECT_EQ(keys.events, times(kCtrlMinus, 2));
    // With no window left placed the ledger file itself goes, so a next start finds no leftovers.
    EXPECT_FALSE(fs::exists(ledgerFile()));
    EXPECT_FALSE(coordinator->activeSpec());
}

TEST_F(MobileViewportCoordinatorTest, ARestoreWhileTheZoomKeysAreTypedRevertsThemAll) {
    start();
    coordinator->setActiveSpec(phone(kTerm));
    coordinator->fitTargetWindow(phone(kTerm), std::nullopt, 0, nullptr);
    // Far enough for the first key but not for both presses, so the restore arrives in the middle
    // of the typing.
    timers.advance(60ms);  // the first key is down
    coordinator->restoreAll(false);
    timers.advance(2s);
    // The zoom in is finished before it is reverted: 8 events of Ctrl and equals, then 8 of Ctrl
    // and minus. Cutting it short while reverting two steps would leave the application at the
    // wrong zoom.
    EXPECT_EQ(keys.events, [] {
        auto all = times(kCtrlEquals, 2);
        const auto back = times(kCtrlMinus, 2);
        all.insert(all.end(), back.begin(), back.end());
        return all;
    }());
    EXPECT_EQ(desktop.find(kTerm)->bounds, (Rect{100, 200, 800, 600}));
}

TEST_F(MobileViewportCoordinatorTest, GoingAwayReleasesAHeldKeyAndTypesTheRevertsStillQueued) {
    start();
    fit(kTerm);
    keys.events.clear();
    coordinator->restoreAll(false);
    timers.advance(50ms);  // the first "-" is down
    // No timer runs after this, so the destructor itself must release the held key and type the
    // second press at once. The total is still exactly two presses, with no key left down.
    coordinator.reset();
    EXPECT_EQ(keys.events, times(kCtrlMinus, 2));
}

TEST_F(MobileViewportCoordinatorTest, AnUnsupportedApplicationIsFittedWithoutKeys) {
    start();
    fit(0x500001);
    EXPECT_EQ(desktop.find(0x500001)->bounds.width, 430);
    // The geometry is fitted all the same; only the zoom depends on the application.
    EXPECT_TRUE(keys.events.empty());
}

TEST_F(MobileViewportCoordinatorTest, ASwitchRestoreWaitsAndIsCancelledByComingBack) {
    start();
    fit(kTerm);
    coordinator->scheduleDebouncedSwitchRestore(kTerm, 1500ms);
    // One millisecond short of the delay, so the restore is still pending when it is cancelled.
    timers.advance(1499ms);
    EXPECT_EQ(desktop.find(kTerm)->bounds.width, 430);
    coordinator->cancelSwitchRestore(kTerm);
    timers.advance(5s);
    EXPECT_EQ(desktop.find(kTerm)->bounds.width, 430);

    // A restore falling due while the window is the target again does nothing.
    coordinator->scheduleDebouncedSwitchRestore(kTerm, 1500ms);
    // fit made this window the active target, so the restore that falls due is dropped: the record
    // stays and nothing remains pending.
    timers.advance(2s);
    EXPECT_TRUE(coordinator->hasPlacedRecord(kTerm));
    EXPECT_FALSE(coordinator->hasPendingSwitchRestore(kTerm));

    // Takes the target away from the window; otherwise the restore below would be dropped like the
    // one before. Advancing by exactly the delay is enough to run it.
    coordinator->setActiveSpec(phone(0));
    coordinator->scheduleDebouncedSwitchRestore(kTerm, 1500ms);
    timers.advance(1500ms);
    EXPECT_EQ(desktop.find(kTerm)->bounds, (Rect{100, 200, 800, 600}));
    EXPECT_FALSE(fs::exists(ledgerFile()));
}

TEST_F(MobileViewportCoordinatorTest, AWindowGoneAtItsSwitchRestoreIsAdoptedByItsSuccessorOfTheSameSize) {
    start();
    fit(kTerm);
    // Removes the terminal, the first window added. Its restore then finds no window, and the
    // record is kept under the application's name instead.
    desktop.windows.erase(desktop.windows.begin());
    coordinator->setActiveSpec(phone(0));
    coordinator->scheduleDebouncedSwitchRestore(kTerm, 1500ms);
    timers.advance(2s);
    ASSERT_TRUE(coordinator->leftBehind().contains(kTermApp));

    // The same terminal back under another number, within 8 points of the placed size.
    desktop.add(0x400099, kTermPid, kTermApp, {300, 250, 436, 770});
    // The successor is 436 x 770 against the placed 430 x 764, so both sides differ by 6 and it
    // counts as the same window.
    keys.events.clear();
    fit(0x400099);
    EXPECT_FALSE(coordinator->leftBehind().contains(kTermApp));
    EXPECT_TRUE(keys.events.empty());  // its zoom was applied already
    // The successor took over the record of the lost window, so it goes to that window's original
    // place, not to the 300, 250 where it appeared, and both zoom steps are reverted.
    coordinator->restoreAll(false);
    timers.advance(2s);
    EXPECT_EQ(desktop.find(0x400099)->bounds, (Rect{100, 200, 800, 600}));
    EXPECT_EQ(keys.events, times(kCtrlMinus, 2));
}

TEST_F(MobileViewportCoordinatorTest, AHostUsersResizeIsTheirsAndRestoreRevertsOnlyTheZoom) {
    start();
    fit(kTerm);
    // Up to 28 points of difference pass as the window's own adjustment; 29 count as a manual
    // resize.
    desktop.find(kTerm)->bounds = {285, 200, 459, 764};  // 29 wider by hand
    fit(kTerm, 0, phone(0), phone(kTerm));
    EXPECT_EQ(desktop.find(kTerm)->bounds, (Rect{285, 200, 459, 764}));
    const auto lines = infoLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("detected host user manual resize on window 4194305; yielding layout control"),
              std::string::npos);
    keys.events.clear();
    // The first fit has asked for moves, so they are cleared before checking that the restore asks
    // for none. Activating and raising remain allowed, as the keys need the window in front.
    desktop.requests.clear();
    coordinator->restoreAll(false);
    timers.advance(2s);
    EXPECT_EQ(desktop.find(kTerm)->bounds, (Rect{285, 200, 459, 764}));
    EXPECT_EQ(keys.events, times(kCtrlMinus, 2));
    for (const std::string& request : desktop.requestsFor(kTerm)) EXPECT_TRUE(request == "activate" || request == "raise") << request;
}

TEST_F(MobileViewportCoordinatorTest, ARepeatedRequestWithATinyCanvasChangeKeepsTheGeometryButZooms) {
    start();
    fit(kTerm);
    // 10 wider and 6 taller than placed, both under the 28 that would count as a manual resize.
    desktop.find(kTerm)->bounds = {285, 200, 440, 770};  // within the slack
    MobileViewportSpec next = phone(kTerm);
    // A canvas change below 2 points counts as the same canvas, so the fit must not move the
    // window again.
    next.canvasWidthPt += 1.5;
    keys.events.clear();
    fit(kTerm, 1, next, phone(kTerm));
    EXPECT_EQ(desktop.find(kTerm)->bounds, (Rect{285, 200, 440, 770}));
    // Only the extra step is typed: the two from the first fit are already in the application. The
    // book then holds 2 + 1 = 3 for it, and is saved to disk.
    EXPECT_EQ(keys.events, times(kCtrlEquals, 1));
    EXPECT_EQ(coordinator->zoomBook().phoneSteps.at(kTermApp), 3);
    EXPECT_TRUE(fs::exists(coordinator->zoomBookURL()));
}

TEST_F(MobileViewportCoordinatorTest, AMinimisedWindowIsShownForTheFitAndMinimisedAgainOnRestore) {
    // Set before start() and the fit, so that the record can note the state to return to.
    desktop.find(0x500001)->minimised = true;
    start();
    fit(0x500001);
    EXPECT_FALSE(desktop.find(0x500001)->minimised);
    EXPECT_EQ(desktop.find(0x500001)->bounds.width, 430);
    // No timer advance follows: the restore moves and minimises this window at once, as there are
    // no zoom keys to wait for.
    coordinator->restoreAll(false);
    EXPECT_TRUE(desktop.find(0x500001)->minimised);
    EXPECT_EQ(desktop.find(0x500001)->bounds, (Rect{1000, 100, 500, 400}));
}

TEST_F(MobileViewportCoordinatorTest, AWindowFromNoDisplayComesBackCentredOnTheMainOne) {
    // Starts beyond the right edge of the 1920 wide screen, so going back to the original place
    // would leave it out of sight.
    desktop.find(0x500001)->bounds = {2500, 100, 500, 400};
    start();
    fit(0x500001);
    coordinator->restoreAll(false);
    // Centred on the whole display and not on its work area: (1920 - 500) / 2 = 710 and (1080 -
    // 400) / 2 = 340. The size is the original one.
    EXPECT_EQ(desktop.find(0x500001)->bounds, (Rect{710, 340, 500, 400}));
}

TEST_F(MobileViewportCoordinatorTest, AWindowWithAMinimumWidthGetsTheHeightOfThatWidth) {
    desktop.minWidth[0x500001] = 600;
    start();
    fit(0x500001);
    EXPECT_EQ(desktop.find(0x500001)->bounds.width, 600);
    // At 600 wide the canvas asks for 600 * 960 / 540, about 1067, which is more than fits. The
    // limit is 1050 less a margin of 6 above and below, 1038.
    EXPECT_EQ(desktop.find(0x500001)->bounds.height, 1038);  // the work area's height
}

TEST_F(MobileViewportCoordinatorTest, AnUnwritableLedgerLeavesTheWindowAlone) {
    fs::create_directories(folder.parent_path());
    // A plain file under the folder's name keeps the ledger from being created. A window whose
    // original place cannot be recorded must not be moved, since a crash would then lose that
    // place.
    std::ofstream(folder) << "a file where the folder goes";
    start();
    fit(kTerm);
    EXPECT_EQ(desktop.find(kTerm)->bounds, (Rect{100, 200, 800, 600}));
    EXPECT_TRUE(keys.events.empty());
    EXPECT_FALSE(coordinator->hasPlacedRecord(kTerm));
    // The fit still calls its completion, which the helper asserts, but the window is not reported
    // as fitted.
    EXPECT_TRUE(fitted.empty());
}

TEST_F(MobileViewportCoordinatorTest, TheDisconnectGraceRestoresLaterAtOnceOrNotAtAll) {
    start();
    fit(kTerm);
    int restored = 0;
    coordinator->scheduleDisconnectGraceRestore(120, false, [&] { ++restored; });
    // The argument's 120 seconds count here, not the 15 in the spec: nothing may happen one second
    // before they end.
    timers.advance(119s);
    EXPECT_EQ(restored, 0);
    coordinator->cancelDisconnectGraceRestore();
    // Far past the original due time, to show that the cancelled restore does not come back.
    timers.advance(10min);
    EXPECT_EQ(restored, 0);
    EXPECT_TRUE(coordinator->hasPlacedRecord(kTerm));

    display.mobileViewportActive = true;
    coordinator->scheduleDisconnectGraceRestore(120, false, [&] { ++restored; });
    timers.advance(120s);
    EXPECT_EQ(restored, 1);
    EXPECT_FALSE(coordinator->hasPlacedRecord(kTerm));
    EXPECT_EQ(desktop.find(kTerm)->bounds.width, 800);

    fit(kTerm);
    coordinator->scheduleDisconnectGraceRestore(0, true, [&] { ++restored; });
    // Checked without advancing the timers: with a grace of 0 the window is back and the callback
    // has run before the call returns.
    EXPECT_EQ(restored, 2);
    EXPECT_EQ(desktop.find(kTerm)->bounds.width, 800);
    // Nothing placed and no viewport: at once.
    coordinator->scheduleDisconnectGraceRestore(60, false, [&] { ++restored; });
    EXPECT_EQ(restored, 3);
}

TEST_F(MobileViewportCoordinatorTest, ANewlyAdoptedWindowIsFittedOnlyWhenTheViewportHasNoOtherTarget) {
    start();
    bool done = false;
    // Without an active spec there is nothing to fit to, but the completion must still run, and at
    // once, or a caller would wait forever.
    coordinator->fitNewlyAdoptedWindowIfNeeded(kTerm, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_FALSE(coordinator->hasPlacedRecord(kTerm));

    coordinator->setActiveSpec(phone(0));
    coordinator->fitNewlyAdoptedWindowIfNeeded(kTerm, nullptr);
    timers.advance(2s);
    EXPECT_TRUE(coordinator->hasPlacedRecord(kTerm));
    // Fitting the adopted window makes it the target of the active spec, which is why the second
    // window below is left alone.
    EXPECT_EQ(coordinator->activeSpec()->targetWindowID, kTerm);
    coordinator->fitNewlyAdoptedWindowIfNeeded(0x500001, nullptr);
    EXPECT_FALSE(coordinator->hasPlacedRecord(0x500001));
}

TEST_F(MobileViewportCoordinatorTest, RestoringAPlacedWindowBeforeItClosesForgetsIt) {
    start();
    fit(kTerm);
    // True means a record was found and used up. The window is back before the call returns, in
    // time for a close; a second call finds no record and gives false.
    EXPECT_TRUE(coordinator->restorePlacedWindow(kTerm));
    EXPECT_EQ(desktop.find(kTerm)->bounds, (Rect{100, 200, 800, 600}));
    EXPECT_FALSE(coordinator->hasPlacedRecord(kTerm));
    EXPECT_FALSE(coordinator->restorePlacedWindow(kTerm));
}

// The original place differs from where the fixture puts its windows, so a test can tell a restore
// from the record apart from a window that never moved.
PlacedMobileWindowRecord leftover(std::uint32_t id, std::int32_t pid, std::string app) {
    return PlacedMobileWindowRecord{.windowID = id, .pid = pid, .bundleID = std::move(app), .originalX = 40,
                                    .originalY = 60, .originalWidth = 700, .originalHeight = 500,
                                    .appliedZoomSteps = 2, .placedWidth = 430, .placedHeight = 764,
                                    .hasPlacedGeometry = true, .userOverridden = false, .updatedAtEpochSec = 1};
}

TEST_F(MobileViewportCoordinatorTest, CrashLeftoversAreRestoredAtStartAndTheLedgerGoes) {
    // Both windows get the size noted in their records, as a run that ended without restoring
    // would have left them.
    desktop.find(kTerm)->bounds = {285, 200, 430, 764};
    desktop.find(0x500001)->bounds = {900, 100, 430, 764};
    // The calculator gets no zoom keys, so the second window needs another application for its two
    // steps to be reverted.
    desktop.find(0x500001)->appId = "code";
    writeLedger({leftover(kTerm, kTermPid, kTermApp), leftover(0x500001, 5100, "code")});
    start();
    timers.advance(2s);
    EXPECT_EQ(desktop.find(kTerm)->bounds, (Rect{40, 60, 700, 500}));
    EXPECT_EQ(desktop.find(0x500001)->bounds, (Rect{40, 60, 700, 500}));
    // One window's keys after the other's, each after its own activation.
    EXPECT_EQ(keys.events, times(kCtrlMinus, 4));
    // Repeats in a row are folded into one. If the keys of the two windows were interleaved, an id
    // would appear again and the list would be longer than two.
    std::vector<std::uint32_t> activated;
    for (const auto& [what, id] : desktop.requests)
        if (what == "activate" && (activated.empty() || activated.back() != id)) activated.push_back(id);
    EXPECT_EQ(activated, (std::vector<std::uint32_t>{kTerm, 0x500001}));
    EXPECT_EQ(infoLines().size(), 1u);
    EXPECT_NE(infoLines()[0].find("restoring 2 crash-leftover mobile window(s)"), std::string::npos);
    EXPECT_FALSE(fs::exists(ledgerFile()));
}

TEST_F(MobileViewportCoordinatorTest, ALeftoverOfAnotherProcessOrApplicationNowIsDropped) {
    // The number is the terminal's window now, but of another process; and a record naming the
    // right process with another application.
    writeLedger({leftover(kTerm, 9999, kTermApp), leftover(0x500001, 5100, kTermApp)});
    // Window numbers can be reused, so a record applies only if process and application both
    // match: the first fails by 9999 against 4100, the second by its application.
    start();
    timers.advance(2s);
    EXPECT_EQ(desktop.find(kTerm)->bounds, (Rect{100, 200, 800, 600}));
    EXPECT_EQ(desktop.find(0x500001)->bounds, (Rect{1000, 100, 500, 400}));
    EXPECT_TRUE(keys.events.empty());
    // Not even an activation may reach a window that merely has the number of a record.
    EXPECT_TRUE(desktop.requests.empty());
    const auto lines = infoLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("dropping crash-leftover record of window 4194305"), std::string::npos);
    EXPECT_FALSE(fs::exists(ledgerFile()));
}

TEST_F(MobileViewportCoordinatorTest, ALeftoverWithoutTheOptionalKeysOnlyRevertsZoomAndMinimising) {
    PlacedMobileWindowRecord record = leftover(kTerm, kTermPid, kTermApp);
    // Without these flags the noted sizes are not acted on: the window stays at 100, 200 although
    // the record has 40, 60 as its original place.
    record.hasPlacedGeometry.reset();
    record.userOverridden.reset();
    record.wasMinimized = true;
    writeLedger({record});
    start();
    timers.advance(2s);
    EXPECT_EQ(desktop.find(kTerm)->bounds, (Rect{100, 200, 800, 600}));
    // Typing the keys may raise the window, so it has to be minimised again afterwards to end in
    // the recorded state.
    EXPECT_TRUE(desktop.find(kTerm)->minimised);
    EXPECT_EQ(keys.events, times(kCtrlMinus, 2));
}

TEST_F(MobileViewportCoordinatorTest, ALedgerThatDoesNotDecodeIsKeptAndNothingRestored) {
    fs::create_directories(folder);
    auto text = nlohmann::json::parse(encodePlacedMobileWindows({leftover(kTerm, kTermPid, kTermApp)}));
    // Still valid JSON, but a record without its process cannot be checked against a window. The
    // file is kept, unlike one whose records were read and dropped.
    text[0].erase("pid");
    std::ofstream(ledgerFile()) << text.dump();
    start();
    timers.advance(2s);
    EXPECT_TRUE(desktop.requests.empty());
    EXPECT_TRUE(fs::exists(ledgerFile()));
    EXPECT_TRUE(infoLines().empty());
}

TEST_F(MobileViewportCoordinatorTest, TheZoomBookIsReadAtStart) {
    MobileZoomBook book;
    // Different from the 2 used without a book, so 4 presses prove that the stored default was
    // applied.
    book.defaultPhoneSteps = 4;
    fs::create_directories(folder);
    // Written before start(), as the book is loaded then.
    std::ofstream(folder / "mobile-zoom.json") << book.encode();
    start();
    EXPECT_EQ(coordinator->zoomBook(), book);
    fit(kTerm);
    EXPECT_EQ(keys.events, times(kCtrlEquals, 4));
}

}  // namespace
}  // namespace quorvi::app
