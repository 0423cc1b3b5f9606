// Pointer and scroll input over recording stand-ins of the window list, the window manager, XTEST
// and the displays: where presses, drags and scrolls land, how the window is kept reachable, the
// host user's pointer put back, wheel clicks counted, and which window a point falls on.
#include "app/platform/fake/FakeCursorShape.hpp"
#include "app/platform/fake/FakeDragPasteboard.hpp"
#include "app/platform/fake/FakeInputInjection.hpp"
#include "app/platform/fake/FakeWindowControl.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/sidechannels/input/InputInjector.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/XdgPaths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace quorvi::app::input::pointer_tests {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// kWin appears as 0x500001 in the recorded window calls but in decimal, 5242881, in the injector's
// debug line. The fixture authorizes kWin and kOther; kMenu is not on that list.
constexpr std::uint32_t kWin = 0x500001, kOther = 0x500002, kMenu = 0x500003;
constexpr std::int32_t kPid = 6161, kOtherPid = 7272;

// Time that stands still until a test moves it, so intervals such as the hover spacing come out
// exact. The counter is atomic because the injector may read it from another thread while the test
// advances it.
class ManualClock final : public SteadyClock {
public:
    SteadyTime now() const override { return SteadyTime(std::chrono::nanoseconds(ns_.load())); }
    void advanceMs(int ms) { ns_ += std::int64_t(ms) * 1'000'000; }

private:
    std::atomic<std::int64_t> ns_{1'000'000'000'000};
};

// Notes each requested pause and returns at once. ManualClock does not move either, so a pause
// asked for here does not count as elapsed time in the injector's later calculations.
class RecordingSleeper final : public Sleeper {
public:
    void sleepFor(Duration d) override {
        const std::lock_guard lock(mutex);
        sleeps.push_back(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    }
    std::vector<long> take() {
        const std::lock_guard lock(mutex);
        // Exchanging under the lock empties the list in the same step, so a pause recorded
        // meanwhile lands either in this batch or in the next one.
        return std::exchange(sleeps, {});
    }
    std::mutex mutex;
    std::vector<long> sleeps;  // microseconds
};

// The monitor layout, one 1920x1080 primary at the origin unless a test replaces it. Both
// accessors lock, and the list is returned by value, so a caller can keep using its copy after
// set() has changed the layout.
class Displays final : public platform::Screens {
public:
    std::vector<platform::ScreenInfo> activeScreens() const override {
        const std::lock_guard lock(mutex);
        return screens;
    }
    void set(std::vector<platform::ScreenInfo> s) {
        const std::lock_guard lock(mutex);
        screens = std::move(s);
    }
    mutable std::mutex mutex;
    std::vector<platform::ScreenInfo> screens{{.id = 1, .main = true, .x = 0, .y = 0, .width = 1920, .height = 1080}};
};

// The window list, safe to change while the injector's delayed work reads it.
class LockedServer final : public platform::WindowServer {
public:
    std::vector<platform::WindowInfo> snapshot(const platform::SnapshotOptions& options = {}) override {
        const std::lock_guard lock(mutex_);
        return fake_.snapshot(options);
    }
    std::optional<platform::DesktopState> desktops() override { return std::nullopt; }
    std::optional<QImage> windowIcon(std::uint32_t) override { return std::nullopt; }
    void setWindows(std::vector<platform::WindowInfo> windows) {
        const std::lock_guard lock(mutex_);
        fake_.setWindows(std::move(windows));
    }
    // Tests compare this count before and after an event to tell a fresh window lookup from a
    // reused one, and to see that delayed work has run. Moves made through MovingControl read the
    // list by the same snapshot() call.
    int snapshotCount() {
        const std::lock_guard lock(mutex_);
        return fake_.snapshotCount();
    }

private:
    std::mutex mutex_;
    platform::FakeWindowServer fake_;
};

// Synthesized input, safe to look at while the injector's delayed work posts more.
class LockedInput final : public platform::InputInjection {
    // Runs f with the lock held and passes its result on. Results must be values, not references
    // into fake_, because the lock is gone once this returns. The mutex is not recursive, so f
    // must not call another method of this class.
    template <typename F>
    auto with(F f) -> decltype(f()) {
        const std::lock_guard lock(mutex_);
        return f();
    }

public:
    bool key(std::uint32_t keysym, bool down) override { return with([&] { return fake_.key(keysym, down); }); }
    bool type(std::span<const std::uint32_t> keysyms) override { return with([&] { return fake_.type(keysyms); }); }
    bool button(std::uint8_t b, bool down) override { return with([&] { return fake_.button(b, down); }); }
    bool motion(const platform::Point& to) override { return with([&] { return fake_.motion(to); }); }
    bool warp(const platform::Point& to) override { return with([&] { return fake_.warp(to); }); }
    std::optional<platform::Point> pointer() override { return with([&] { return fake_.pointer(); }); }
    std::vector<std::string> take() {
        return with([&] { return std::exchange(fake_.events, {}); });
    }
    // Looks without removing anything, so waitFor can poll with it and the test can still read the
    // full sequence through posted() afterwards.
    bool has(const std::string& line) {
        return with([&] { return std::ranges::find(fake_.events, line) != fake_.events.end(); });
    }

private:
    std::mutex mutex_;
    platform::FakeInputInjection fake_;
};

// The window manager: records each request and carries out moves and resizes in the window list.
class MovingControl final : public platform::WindowControl {
public:
    explicit MovingControl(LockedServer& server) : server_(server) {}
    bool activate(std::uint32_t w) override { return fake.activate(w); }
    // Only recorded: the window list keeps its order after a raise, so a covering window stays in
    // front as far as later lookups can tell.
    bool raise(std::uint32_t w) override { return fake.raise(w); }
    bool moveResize(std::uint32_t w, const platform::Rect& b) override {
        // Moves are written back into the list so that the injector's next lookup finds the new
        // bounds, and a press sent after a nudge is placed by the moved window. An id that is not
        // listed changes no entry but is still recorded. The two server calls lock separately,
        // since one lock held across both would deadlock.
        auto list = server_.snapshot();
        for (auto& info : list)
            if (info.id == w) info.bounds = b;
        server_.setWindows(list);
        return fake.moveResize(w, b);
    }
    bool minimise(std::uint32_t w) override { return fake.minimise(w); }
    bool setFullScreen(std::uint32_t w, bool on) override { return fake.setFullScreen(w, on); }
    bool close(std::uint32_t w) override { return fake.close(w); }
    bool isSizeSettable(std::uint32_t w) override { return fake.isSizeSettable(w); }
    std::optional<std::uint32_t> focusedWindow() override { return fake.focusedWindow(); }
    platform::FakeWindowControl fake;

private:
    LockedServer& server_;
};

// The whole platform the injector sees, with every part a recording or settable object. The
// injector owns it, while the fixture keeps a plain pointer to arrange state and read results.
struct Fakes final : InputPlatform {
    bool accessibilityTrusted() override { return true; }
    platform::WindowServer& windows() override { return server; }
    platform::WindowControl& control() override { return control_; }
    platform::InputInjection& injection() override { return input; }
    const platform::Screens& screens() override { return displays; }
    platform::CursorShape& cursor() override { return pointerCursor; }
    platform::DragPasteboard& drag() override { return dragged; }
    LockedServer server;
    // Keeps a reference to server, which is declared before it and therefore outlives it.
    MovingControl control_{server};
    LockedInput input;
    platform::FakeCursorShape pointerCursor;
    platform::FakeDragPasteboard dragged;
    Displays displays;
};

// A visible, closable window. Layer 0 also makes it managed, so the menus at layer 101, the docks
// at 20 and the notification at 102 come out unmanaged. In the lists the tests build, the
// frontmost window comes first.
platform::WindowInfo window(std::uint32_t id, std::int32_t pid, platform::Rect bounds, std::int32_t layer = 0,
                            platform::WindowType type = platform::WindowType::normal) {
    platform::WindowInfo w;
    w.id = id;
    w.pid = pid;
    w.bounds = bounds;
    w.layer = layer;
    w.type = type;
    w.managed = layer == 0;
    w.viewable = true;
    w.allowed.close = true;
    return w;
}

// Coordinates are relative to the window's content, or to the primary monitor for the full
// desktop. The tests use type 0 for a hover, 1 for a press, 2 for a release and 3 for a drag;
// buttons 0, 1 and 2 are posted as 1, 3 and 2.
ControlEventMessage mouse(std::int32_t type, float x, float y, std::uint32_t win = kWin, std::uint32_t button = 0) {
    ControlEventMessage e;
    e.type = "mouse";
    e.window_id = win;
    e.event_type = type;
    e.x = x;
    e.y = y;
    e.button = button;
    return e;
}

// The position is fixed at (10, 10), which is why scrolls over kWin at (100, 100) show up as
// "motion 110,110". A phase of 0 leaves the optional field unset instead of sending a zero.
ControlEventMessage scroll(float dx, float dy, bool continuous, std::uint32_t win = kWin, std::uint32_t phase = 0) {
    ControlEventMessage e;
    e.type = "scroll";
    e.window_id = win;
    e.x = 10;
    e.y = 10;
    e.delta_x = dx;
    e.delta_y = dy;
    e.is_continuous = continuous;
    if (phase != 0) e.scroll_phase = phase;
    return e;
}

// What the left-release callback delivered: the window, the point within its content and the
// content's size. Equality is exact, so expectations need values that doubles hold exactly, such
// as whole numbers.
struct Released {
    std::uint32_t id;
    double relX, relY, width, height;
    bool operator==(const Released&) const = default;
};

// Drives a real InputInjector over Fakes. A test sends events, then reads what came out through
// posted(), calls(), notices(), released(), sleeps() or kinds(). Each of these drains the injector
// first, and all but calls() also empty what they return, so consecutive checks see separate
// batches. Callbacks that may run off the test thread store their data under mutex_.
class InputInjectorPointerTest : public ::testing::Test {
protected:
    InputInjectorPointerTest() {
        // The factory lambda below hands this pointer to a unique_ptr, so it must run just once; a
        // second call would give the same object two owners. The window and focus are set first so
        // that the injector starts with them in place.
        fakes_ = new Fakes;
        fakes_->server.setWindows({window(kWin, kPid, {100, 100, 400, 300})});
        fakes_->control_.fake.setFocused(kWin);
        injector_ = std::make_unique<InputInjector>(
            [this](Timers&, Sleeper&) { return std::unique_ptr<InputPlatform>(fakes_); }, sleeper_, clock_, &main_);
        injector_->setOnNormalWindowInteracted([this](std::uint32_t id) {
            const std::lock_guard lock(mutex_);
            notices_.push_back(id);
        });
        injector_->setOnWindowLeftClickReleased([this](std::uint32_t id, double x, double y, double w, double h) {
            const std::lock_guard lock(mutex_);
            released_.push_back({id, x, y, w, h});
        });
        injector_->setOnDebugLog([this](const std::string& line) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
        // No lock here: the report is run by main_, and that happens on the test's own thread when
        // kinds() calls runPending().
        injector_->setOnCursorKindChanged([this](const std::string& kind) { kinds_.push_back(kind); });
        injector_->setAuthorizedWindows({kWin, kOther, kFullDesktopWindowID});
        // Lets the settings above take effect before a test sends its first event.
        injector_->drain();
    }
    std::vector<std::string> posted() {
        injector_->drain();
        return fakes_->input.take();
    }
    std::vector<std::string> calls() {
        injector_->drain();
        return fakes_->control_.fake.calls();
    }
    // Waits (generously) until the injector has posted `line`; the events up to then.
    bool waitFor(const std::string& line) {
        // Measured on the real clock because delayed work such as the pointer restore arrives even
        // while clock_ stands still. Draining alone does not wait for such work, hence the
        // polling; ten seconds is only the limit for giving up.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            injector_->drain();
            if (fakes_->input.has(line)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::vector<std::uint32_t> notices() {
        injector_->drain();
        const std::lock_guard lock(mutex_);
        return std::exchange(notices_, {});
    }
    std::vector<Released> released() {
        injector_->drain();
        const std::lock_guard lock(mutex_);
        return std::exchange(released_, {});
    }
    // The event may still be pending when this returns. Drain before changing a fake that the
    // event is meant to see in its old state.
    void send(const ControlEventMessage& e) { injector_->handleControlEvent(e); }
    // Pauses (microseconds) since the last call.
    std::vector<long> sleeps() {
        injector_->drain();
        return sleeper_.take();
    }
    // Places the host pointer as if its user had moved it. The closing take() discards the warp
    // this records, together with anything posted earlier that the test has not read yet.
    void pointerAt(double x, double y) {
        injector_->drain();
        fakes_->input.warp({x, y});
        fakes_->input.take();
    }

    // Cursor kinds reported on the main thread since the last call.
    std::vector<std::string> kinds() {
        injector_->drain();
        main_.runPending();
        return std::exchange(kinds_, {});
    }

    ManualClock clock_;
    ManualExecutor main_;
    std::vector<std::string> kinds_;  // main thread only
    RecordingSleeper sleeper_;
    Fakes* fakes_;  // owned by the injector
    std::unique_ptr<InputInjector> injector_;
    std::mutex mutex_;
    std::vector<std::uint32_t> notices_;
    std::vector<Released> released_;
    std::vector<std::string> lines_;
};

// Where a press lands

TEST_F(InputInjectorPointerTest, ContentPointMapsToRootThroughTheInset) {
    // The inset shifts the content down by 28: y becomes 100 + 28 + 20 = 148. It also shortens the
    // reported content height to 300 - 28 = 272, while the reported point stays content-relative
    // at (10, 20).
    injector_->setContentInset(kWin, 0, 28);
    send(mouse(1, 10, 20));
    send(mouse(2, 10, 20));
    EXPECT_THAT(posted(), ElementsAre("motion 110,148", "button 1 down", "button 1 up"));
    EXPECT_THAT(released(), ElementsAre(Released{kWin, 10, 20, 400, 272}));
    EXPECT_THAT(lines_, Contains("Injected click (110, 148) win=5242881"));
}

TEST_F(InputInjectorPointerTest, ButtonsByNumberAndOnlyTheLeftReleaseIsReported) {
    send(mouse(1, 5, 5, kWin, 1));
    send(mouse(2, 5, 5, kWin, 1));
    send(mouse(1, 5, 5, kWin, 2));
    send(mouse(2, 5, 5, kWin, 2));
    // A release within a window adds no motion of its own, so each press and release pair moves
    // the pointer once.
    EXPECT_THAT(posted(), ElementsAre("motion 105,105", "button 3 down", "button 3 up", "motion 105,105",
                                      "button 2 down", "button 2 up"));
    EXPECT_THAT(released(), IsEmpty());
}

TEST_F(InputInjectorPointerTest, SecondPressReleasesTheFirstAtItsPointThenPauses) {
    send(mouse(1, 10, 20));
    sleeps();
    send(mouse(1, 50, 60));
    // The stale press is ended at its own point, (110, 120), before the pointer moves on. Moving
    // first would turn the still-held button into a drag to (150, 160).
    EXPECT_THAT(posted(), ElementsAre("motion 110,120", "button 1 down", "motion 110,120", "button 1 up",
                                      "motion 150,160", "button 1 down"));
    const auto paused = sleeps();
    ASSERT_FALSE(paused.empty());
    // Only the first pause is pinned to 10 ms; what may follow it is left open.
    EXPECT_EQ(paused.front(), 10'000);
}

TEST_F(InputInjectorPointerTest, ReleaseSoonAfterThePressWaitsForSixteenMilliseconds) {
    send(mouse(1, 10, 20));
    sleeps();
    clock_.advanceMs(5);
    send(mouse(2, 10, 20));
    // 5 ms have passed since the press, so the remaining 16 - 5 = 11 ms are slept, here in
    // microseconds. In the second half 20 ms have passed and no pause is needed.
    EXPECT_THAT(sleeps(), ElementsAre(11'000));

    send(mouse(1, 10, 20));
    sleeps();
    clock_.advanceMs(20);
    send(mouse(2, 10, 20));
    EXPECT_THAT(sleeps(), IsEmpty());
}

TEST_F(InputInjectorPointerTest, DragMovesWithTheButtonHeld) {
    send(mouse(1, 0.4f, 50));
    send(mouse(3, 3.6f, 50.5f));
    send(mouse(2, 3.6f, 50.5f));
    // Fractions survive the mapping: 100 + 3.6 is posted as 103.6, not rounded to a whole pixel.
    EXPECT_THAT(posted(), ElementsAre("motion 100.4,150", "button 1 down", "motion 103.6,150.5", "button 1 up"));
}

TEST_F(InputInjectorPointerTest, OccludedTargetIsActivatedAndRaisedAndThePressStillLands) {
    // kOther comes first and covers the point (110, 120), so the target has to be brought forward.
    // Raising does not reorder the fake list, so the press must go ahead without waiting for the
    // list to show the target on top.
    fakes_->server.setWindows({window(kOther, kOtherPid, {0, 0, 800, 600}), window(kWin, kPid, {100, 100, 400, 300})});
    send(mouse(1, 10, 20));
    EXPECT_THAT(posted(), ElementsAre("motion 110,120", "button 1 down"));
    const auto c = calls();
    EXPECT_THAT(c, Contains("raise 0x500001"));
    EXPECT_THAT(c, Contains("activate 0x500001"));
}

TEST_F(InputInjectorPointerTest, AMenuOfTheActiveTargetUnderThePointIsNotRaisedOver) {
    // The menu covers the point but has the same pid as kWin, which is focused. Raising kWin here
    // would put it over its own menu, so no window call at all is expected.
    fakes_->server.setWindows({window(kMenu, kPid, {105, 110, 100, 200}, 101, platform::WindowType::popupMenu),
                               window(kWin, kPid, {100, 100, 400, 300})});
    send(mouse(1, 10, 20));
    EXPECT_THAT(posted(), ElementsAre("motion 110,120", "button 1 down"));
    EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(InputInjectorPointerTest, PointOffEveryMonitorNudgesTheWindowIntoThePrimary) {
    fakes_->server.setWindows({window(kWin, kPid, {1900, 500, 400, 300})});
    send(mouse(1, 300, 10));
    // The point maps to 1900 + 300 = 2200, beyond the 1920 wide monitor. The window moves left
    // just far enough to put the point 8 pixels inside the edge, 1612 + 300 = 1912. Its right side
    // may still hang over, and its size and y stay as they were.
    EXPECT_THAT(calls(), Contains("moveResize 0x500001 1612,500 400x300"));
    EXPECT_THAT(posted(), ElementsAre("motion 1912,510", "button 1 down"));
}

TEST_F(InputInjectorPointerTest, PressOutsideTheVirtualDisplayMovesTheWindowIntoItsUsableArea) {
    fakes_->displays.set({{.id = 1, .main = true, .x = 0, .y = 0, .width = 1920, .height = 1080},
                          {.id = 2, .main = false, .x = 1920, .y = 0, .width = 1280, .height = 800}});
    injector_->setVirtualDisplayID(2);
    // Larger than the usable area (1248 x 744): shrunk, and put at its top left plus (44, 20).
    fakes_->server.setWindows({window(kWin, kPid, {100, 100, 1400, 900})});
    send(mouse(1, 10, 20));
    EXPECT_THAT(calls(), Contains("moveResize 0x500001 1936,40 1248x744"));
    // The point is mapped again after the move: 1936 + 10 and 40 + 20. Using the old bounds would
    // press at (110, 120), on the other monitor.
    EXPECT_THAT(posted(), ElementsAre("motion 1946,60", "button 1 down"));
}

TEST_F(InputInjectorPointerTest, MobileRestrictionIgnoresTheVirtualDisplayForOtherWindowsFarOutside) {
    fakes_->displays.set({{.id = 1, .main = true, .x = 0, .y = 0, .width = 1920, .height = 1080},
                          {.id = 2, .main = false, .x = 1920, .y = 0, .width = 1280, .height = 800}});
    injector_->setVirtualDisplayID(2);
    // The restriction names kOther, so kWin may stay on the main monitor although a virtual
    // display is set, and the press lands at its unmoved position.
    injector_->setMobileViewportTarget(true, kOther);
    send(mouse(1, 10, 20));
    EXPECT_THAT(calls(), Not(Contains(::testing::StartsWith("moveResize"))));
    EXPECT_THAT(posted(), ElementsAre("motion 110,120", "button 1 down"));
}

// Hover

TEST_F(InputInjectorPointerTest, HoversAreThinnedToOneEveryThirtyMilliseconds) {
    injector_->setSilentMode(false);
    send(mouse(0, 1, 1));
    injector_->drain();
    clock_.advanceMs(10);
    send(mouse(0, 2, 2));
    injector_->drain();
    clock_.advanceMs(25);
    send(mouse(0, 3, 3));
    // The spacing counts from the last hover posted, not the last received. The third comes 25 ms
    // after the dropped one but 35 ms after the first, so it passes.
    EXPECT_THAT(posted(), ElementsAre("motion 101,101", "motion 103,103"));
}

TEST_F(InputInjectorPointerTest, HoversReuseTheWindowLookupForAWhile) {
    injector_->setSilentMode(false);
    send(mouse(0, 1, 1));
    injector_->drain();
    const int looked = fakes_->server.snapshotCount();
    // 35 ms is past the 30 ms thinning, so the hover is posted, yet the window lookup from the
    // first one still serves. At 135 ms that lookup has expired and the list is read again.
    clock_.advanceMs(35);
    send(mouse(0, 2, 2));
    injector_->drain();
    EXPECT_EQ(fakes_->server.snapshotCount(), looked);
    clock_.advanceMs(100);
    send(mouse(0, 3, 3));
    injector_->drain();
    EXPECT_GT(fakes_->server.snapshotCount(), looked);
    EXPECT_THAT(posted(), ElementsAre("motion 101,101", "motion 102,102", "motion 103,103"));
}

TEST_F(InputInjectorPointerTest, HoverOnAnInactiveApplicationWithTheSharedPointerPostsNothing) {
    injector_->setSilentMode(false);
    // With the fixture's focus on kWin removed, its application is no longer the active one. The
    // hover neither moves the pointer nor activates the window.
    fakes_->control_.fake.setFocused(std::nullopt);
    send(mouse(0, 1, 1));
    EXPECT_THAT(posted(), IsEmpty());
    EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(InputInjectorPointerTest, AnOpenPopoverMakesAHoverActivateTheApplicationAndMoveThePointer) {
    // Silent mode and an inactive application: only a popover of the application lets a hover act.
    fakes_->control_.fake.setFocused(std::nullopt);
    struct Case {
        platform::Rect bounds;
        double alpha;
        bool acts;
    };
    // Either dimension is enough: 60x30 passes by width and 45x36 by height, while 45x30 misses
    // both. The fourth has a passing size and fails on opacity alone.
    const Case cases[] = {
        {{600, 100, 60, 30}, 1, true},     // at least 50 wide
        {{600, 100, 45, 30}, 1, false},    // neither 50 wide nor 36 high
        {{600, 100, 45, 36}, 1, true},
        {{600, 100, 60, 30}, 0.005, false},  // invisible
    };
    for (const auto& c : cases) {
        auto popover = window(kMenu, kPid, c.bounds, 101, platform::WindowType::popupMenu);
        popover.alpha = c.alpha;
        fakes_->server.setWindows({popover, window(kWin, kPid, {100, 100, 400, 300})});
        clock_.advanceMs(200);  // past the thinning and the reuse of the last answer
        send(mouse(0, 1, 1));
        const auto events = posted();
        EXPECT_EQ(std::ranges::count(events, "motion 101,101") == 1, c.acts)
            << c.bounds.width << "x" << c.bounds.height << " alpha " << c.alpha;
        // Moves the pointer away and clears the events, so the next case starts alike and counts
        // only its own motion.
        pointerAt(700, 700);
    }
}

TEST_F(InputInjectorPointerTest, HoverInSilentModeLeavesTheHostPointerAlone) {
    send(mouse(0, 1, 1));
    EXPECT_THAT(posted(), IsEmpty());
}

// The host user's pointer

TEST_F(InputInjectorPointerTest, SilentModePutsThePointerBackAfterTheRelease) {
    pointerAt(700, 700);
    send(mouse(1, 10, 20));
    send(mouse(2, 10, 20));
    // The restore runs after a delay, so a plain drain could finish before it. Only then is the
    // order checked: the warp must follow the button release, or the click would end at the wrong
    // place.
    EXPECT_TRUE(waitFor("warp 700,700"));
    EXPECT_THAT(posted(), ElementsAre("motion 110,120", "button 1 down", "button 1 up", "warp 700,700"));
}

TEST_F(InputInjectorPointerTest, AnOpenPopoverOfTheTargetPostponesTheRestore) {
    pointerAt(700, 700);
    send(mouse(1, 10, 20));
    send(mouse(2, 10, 20));
    injector_->drain();
    // Appears only after the release has been handled, so it is the delayed restore that meets it.
    // Warping away at that moment could disturb the popover the click has just opened.
    const platform::WindowInfo popover = window(kMenu, kPid, {600, 100, 60, 30}, 101, platform::WindowType::popupMenu);
    fakes_->server.setWindows({popover, window(kWin, kPid, {100, 100, 400, 300})});
    const int before = fakes_->server.snapshotCount();
    // Two postponed attempts (180 ms, then 350 ms later) look at the window list and put nothing back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each postponed attempt shows up as one more look at the window list, which gives the test
    // something to wait for while nothing is posted.
    while (fakes_->server.snapshotCount() < before + 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        injector_->drain();
    }
    EXPECT_THAT(posted(), Not(Contains("warp 700,700")));
    fakes_->server.setWindows({window(kWin, kPid, {100, 100, 400, 300})});
    EXPECT_TRUE(waitFor("warp 700,700"));
}

TEST_F(InputInjectorPointerTest, WithTheSharedPointerItStaysWhereTheClientLeftIt) {
    injector_->setSilentMode(false);
    pointerAt(700, 700);
    send(mouse(1, 10, 20));
    send(mouse(2, 10, 20));
    send(mouse(4, 0, 0));
    // Longer than every restore delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // An absence cannot be polled for, hence the fixed real-time wait above. The type 4 event
    // posts nothing either.
    EXPECT_THAT(posted(), ElementsAre("motion 110,120", "button 1 down", "button 1 up"));
}

// Scrolls

TEST_F(InputInjectorPointerTest, LineScrollsRoundToWheelClicks) {
    send(scroll(0, 2.4f, false));
    // 2.4 rounds to two clicks, and -1.5 below rounds away from zero to two as well. Positive dy
    // is button 4 and negative 5; positive dx is 6 and negative 7. When both axes move, the
    // vertical clicks come first.
    EXPECT_THAT(posted(), ElementsAre("motion 110,110", "button 4 down", "button 4 up", "button 4 down", "button 4 up"));
    send(scroll(-1.5f, 0, false));
    EXPECT_THAT(posted(), ElementsAre("motion 110,110", "button 7 down", "button 7 up", "button 7 down", "button 7 up"));
    send(scroll(1, -1, false));
    EXPECT_THAT(posted(), ElementsAre("motion 110,110", "button 5 down", "button 5 up", "button 6 down", "button 6 up"));
}

TEST_F(InputInjectorPointerTest, PixelRemaindersCarryWithinOneWindowsGesture) {
    fakes_->server.setWindows({window(kWin, kPid, {100, 100, 400, 300}), window(kOther, kPid, {600, 100, 400, 300})});
    send(scroll(0, 0.4f, true));
    send(scroll(0, 0.4f, true));
    EXPECT_THAT(posted(), IsEmpty());
    send(scroll(0, 0.4f, true));  // 1.2: one pixel, 0.2 carried
    // One whole pixel is enough for a motion but far short of a wheel click, so no button follows.
    EXPECT_THAT(posted(), ElementsAre("motion 110,110"));
    send(scroll(0, 0.4f, true));
    // kWin still holds about 0.6 here. Were that carried over, this 0.4 would complete a pixel and
    // post a motion; starting from zero, two events reach only 0.8.
    send(scroll(0, 0.4f, true, kOther));  // another window starts again: 0.4, 0.8
    send(scroll(0, 0.4f, true, kOther));
    EXPECT_THAT(posted(), IsEmpty());
    send(scroll(0, 0.4f, true, kOther, 1));  // a new gesture: posts for its phase, carries from 0
    send(scroll(0, 0.4f, true, kOther));
    // The single motion belongs to the event with the phase, which posts although 0.4 is under a
    // pixel. The next brings the new gesture to 0.8 and stays silent.
    EXPECT_THAT(posted(), ElementsAre("motion 610,110"));
}

TEST_F(InputInjectorPointerTest, FortyPixelsMakeOneWheelClick) {
    send(scroll(0, 30, true));
    EXPECT_THAT(posted(), ElementsAre("motion 110,110"));
    send(scroll(0, 30, true));
    // 30 + 30 = 60 gives one click and leaves 20. The following -100 brings the sum to -80, which
    // is exactly two clicks the other way.
    EXPECT_THAT(posted(), ElementsAre("motion 110,110", "button 4 down", "button 4 up"));
    send(scroll(0, -100, true));
    EXPECT_THAT(posted(), ElementsAre("motion 110,110", "button 5 down", "button 5 up", "button 5 down", "button 5 up"));
}

TEST_F(InputInjectorPointerTest, AllZeroScrollDoesNothingAndLeavesThePointer) {
    pointerAt(700, 700);
    send(scroll(0, 0, false));
    // Both amounts round to zero clicks, and then even the motion is left out, so the host pointer
    // is not moved for nothing.
    send(scroll(0.2f, -0.3f, false));
    EXPECT_THAT(posted(), IsEmpty());
}

TEST_F(InputInjectorPointerTest, HugeOrBrokenScrollAmountsAreBounded) {
    for (const float amount : {1e9f, -1e30f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        send(scroll(amount, amount, false));
        send(scroll(amount, amount, true));
    }
    const auto events = posted();
    // Each event: one motion and at most 50 clicks (press and release) on each axis.
    EXPECT_LE(events.size(), 8u * (1 + 2 * 2 * 50));
}

// The full desktop

TEST_F(InputInjectorPointerTest, FullDesktopPointsAreRelativeToThePrimaryMonitor) {
    // The primary is the right-hand monitor, so its origin of 1280 is added: 1280 + 10 = 1290. A
    // full desktop release moves the pointer to its point first, unlike a release within a window.
    fakes_->displays.set({{.id = 1, .main = false, .x = 0, .y = 0, .width = 1280, .height = 800},
                          {.id = 2, .main = true, .x = 1280, .y = 0, .width = 1920, .height = 1080}});
    send(mouse(1, 10, 20, kFullDesktopWindowID, 1));
    send(mouse(2, 10, 20, kFullDesktopWindowID, 1));
    send(mouse(4, 10, 20, kFullDesktopWindowID));
    send(scroll(0, 1, false, kFullDesktopWindowID));
    EXPECT_THAT(posted(), ElementsAre("motion 1290,20", "button 3 down", "motion 1290,20", "button 3 up",
                                      "motion 1290,10", "button 4 down", "button 4 up"));
    EXPECT_THAT(notices(), IsEmpty());
    EXPECT_THAT(released(), IsEmpty());
}

TEST_F(InputInjectorPointerTest, FullDesktopLeftReleaseReportsTheWindowUnderIt) {
    send(mouse(1, 110, 120, kFullDesktopWindowID));
    send(mouse(2, 110, 120, kFullDesktopWindowID));
    EXPECT_THAT(notices(), ElementsAre(kWin));
    // The desktop point is converted to the window found under it: 110 - 100 = 10 and 120 - 100 =
    // 20, with that window's full size because no inset is set.
    EXPECT_THAT(released(), ElementsAre(Released{kWin, 10, 20, 400, 300}));
}

ControlEventMessage resize(std::optional<float> w, std::optional<float> h);

// Drag-out

class InputInjectorDragOutTest : public InputInjectorPointerTest {
protected:
    InputInjectorDragOutTest() {
        injector_->setOnDragOutFilesDetected([this](const std::vector<std::string>& files) {
            const std::lock_guard lock(mutex_);
            reported_.push_back(files);
        });
        char tmpl[] = "/tmp/quorvi-drag-test-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        std::ofstream(dir_ / "a.txt") << "a";
        injector_->drain();
    }
    ~InputInjectorDragOutTest() override { std::filesystem::remove_all(dir_); }
    std::vector<std::vector<std::string>> reported() {
        injector_->drain();
        const std::lock_guard lock(mutex_);
        return std::exchange(reported_, {});
    }
    std::string uri(const std::string& name) { return "file://" + (dir_ / name).string(); }

    std::filesystem::path dir_;
    std::vector<std::vector<std::string>> reported_;
};

TEST_F(InputInjectorDragOutTest, AFileIsReportedOncePerDragEvenListedTwice) {
    send(mouse(1, 10, 20));
    // The press has to be handled before the pasteboard changes, since content that was already
    // there at the press does not count as a new drag.
    injector_->drain();
    fakes_->dragged.drag({"text/uri-list"}, {uri("a.txt"), uri("a.txt")});
    send(mouse(3, 20, 20));
    send(mouse(3, 30, 20));
    // Two drag events and two copies of the URI still make one report with one path. The release
    // ends that drag, so the same file may be reported again in the next.
    EXPECT_THAT(reported(), ElementsAre(ElementsAre((dir_ / "a.txt").string())));
    send(mouse(2, 30, 20));
    // The next drag reports again.
    send(mouse(1, 10, 20));
    injector_->drain();
    fakes_->dragged.drag({"text/uri-list"}, {uri("a.txt")});
    send(mouse(3, 20, 20));
    EXPECT_THAT(reported(), ElementsAre(ElementsAre((dir_ / "a.txt").string())));
}

TEST_F(InputInjectorDragOutTest, NoNewDragOrNoButtonReportsNothing) {
    fakes_->dragged.drag({"text/uri-list"}, {uri("a.txt")});
    send(mouse(1, 10, 20));  // the pasteboard's content predates the press
    send(mouse(3, 20, 20));
    send(mouse(2, 20, 20));
    injector_->drain();
    fakes_->dragged.drag({"text/uri-list"}, {uri("a.txt")});
    // The pasteboard has changed since the last press, but that press was released, so the change
    // is not taken for a drag-out.
    send(mouse(3, 30, 20));  // no button held
    EXPECT_THAT(reported(), IsEmpty());
}

TEST_F(InputInjectorDragOutTest, AnImageGoesToTheDragOutFolderAndTextToNothing) {
    send(mouse(1, 10, 20));
    injector_->drain();
    fakes_->dragged.drag({"text/plain"});
    send(mouse(3, 20, 20));
    EXPECT_THAT(reported(), IsEmpty());
    // The text found first does not use up the drag: a later change during the same press is still
    // looked at.
    fakes_->dragged.drag({"image/png"}, {}, std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'});
    send(mouse(3, 30, 20));
    const auto got = reported();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), 1u);
    const std::filesystem::path file = got[0][0];
    EXPECT_EQ(file.parent_path(), *xdg::privateTempDir() / "dragout");
    EXPECT_THAT(file.filename().string(), ::testing::MatchesRegex("image-[0-9]+\\.png"));
    EXPECT_EQ(std::filesystem::file_size(file), 4u);
    // The image is written to the private temporary folder rather than dir_, so the fixture's
    // cleanup would not remove it.
    std::filesystem::remove(file);
}

// Cursor kinds

TEST_F(InputInjectorPointerTest, CursorKindIsReportedOnTheMainThreadOnlyWhenItChanges) {
    fakes_->pointerCursor.set(platform::CursorImage{"xterm", 16, 16, 8, 8});
    send(mouse(1, 10, 20));
    send(mouse(2, 10, 20));
    injector_->drain();
    EXPECT_THAT(kinds_, IsEmpty());  // not yet run on the main thread
    // The press and the release both see the same cursor, which makes a single report.
    EXPECT_THAT(kinds(), ElementsAre("ibeam"));
    fakes_->pointerCursor.set(platform::CursorImage{"", 16, 16, 0, 0});
    send(mouse(1, 10, 20));
    send(mouse(2, 10, 20));
    EXPECT_THAT(kinds(), ElementsAre("arrow"));
    // Every one of the four events looks at the cursor, even when the kind is unchanged and
    // nothing is reported.
    EXPECT_GE(fakes_->pointerCursor.asked(), 4);
}

TEST_F(InputInjectorPointerTest, CursorIsLookedAtAfterHoversAndDesktopMovesButNotDrags) {
    injector_->setSilentMode(false);
    fakes_->pointerCursor.set(platform::CursorImage{"hand2", 16, 16, 0, 0});
    send(mouse(0, 10, 20));
    EXPECT_THAT(kinds(), ElementsAre("pointing_hand"));
    fakes_->pointerCursor.set(platform::CursorImage{"sb_h_double_arrow", 16, 16, 8, 8});
    // The cursor has already changed, so a look during this drag would report it. The hover that
    // follows does find the new kind.
    send(mouse(3, 10, 20, kFullDesktopWindowID));
    EXPECT_THAT(kinds(), IsEmpty());
    send(mouse(0, 10, 20, kFullDesktopWindowID));
    EXPECT_THAT(kinds(), ElementsAre("resize_lr"));
}

// Resizing on the client's request

ControlEventMessage resize(std::optional<float> w, std::optional<float> h) {
    ControlEventMessage e;
    e.type = "resize_window";
    e.window_id = kWin;
    e.width = w;
    e.height = h;
    return e;
}

TEST_F(InputInjectorPointerTest, OversizedRequestFitsTheDisplayAndMovesTheWindowFirst) {
    std::atomic<int> resized{0};
    injector_->setOnWindowResized([&](std::uint32_t id) {
        if (id == kWin) ++resized;
    });
    send(resize(5000, 5000));
    // The size is cut to leave a margin within 1920x1080: 8 + 1908 = 1916 and 24 + 1052 = 1076, so
    // 4 pixels stay free at the right and bottom. Position and size go out in one call.
    EXPECT_THAT(calls(), ElementsAre("moveResize 0x500001 8,24 1908x1052"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (resized.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(resized.load(), 2);
    // The callback refers to the local counter, so it is removed and the injector drained before
    // that variable goes out of scope.
    injector_->setOnWindowResized(nullptr);
    injector_->drain();
}

TEST_F(InputInjectorPointerTest, ResizesThatChangeNothingOrCannotBeMadeAreLeftOut) {
    // The differences from 400x300 are exactly 3 in both directions, which still counts as no
    // change. A width of 79 is refused, and so is a request without a height.
    send(resize(403, 297));  // within 3 points
    send(resize(79, 500));
    send(resize(500, std::nullopt));
    // The requests above must be judged while the window can still be resized; otherwise the fixed
    // size alone could explain the empty result.
    injector_->drain();
    fakes_->control_.fake.setFixedSize(kWin);
    send(resize(600, 500));
    EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(InputInjectorPointerTest, AResizeWithinTheDisplayKeepsTheOrigin) {
    send(resize(800, 600));
    EXPECT_THAT(calls(), ElementsAre("moveResize 0x500001 100,100 800x600"));
}

// Many callers at once

TEST_F(InputInjectorPointerTest, FourThreadsOfMixedEventsAndSettingsStayBounded) {
    // Four threads send events and change settings without any order between them. What is checked
    // is an upper bound and a few facts that hold for any interleaving, not a sequence.
    fakes_->server.setWindows({window(kWin, kPid, {100, 100, 400, 300}), window(kOther, kOtherPid, {600, 100, 400, 300})});
    constexpr int kPerThread = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Mixes all three targets, so presses, scroll remainders and lookups of different
                // windows interleave and one window's state is often interrupted by another's.
                const std::uint32_t win = (i + t) % 3 == 0 ? kOther : (i % 7 == 0 ? kFullDesktopWindowID : kWin);
                switch ((i + t) % 6) {
                    case 0: send(mouse(i % 5, float(i % 50), float(t * 10), win, std::uint32_t(i % 3))); break;
                    case 1: send(scroll(float(i % 3) - 1, 0.4f * float(i % 5), i % 2 == 0, win)); break;
                    case 2: {
                        ControlEventMessage k;
                        k.type = "key";
                        k.window_id = win;
                        k.key_code = std::uint32_t(i % 50);
                        k.is_down = i % 2 == 0;
                        k.modifiers = std::uint32_t(i % 16);
                        send(k);
                        break;
                    }
                    case 3: send(resize(float(100 + i), float(100 + 2 * i))); break;
                    case 4:
                        // In this case i + t is even, so i has the parity of t: even threads keep
                        // turning silent mode on while odd ones turn it off. The display id below
                        // alternates between threads in the same way.
                        injector_->setSilentMode(i % 2 == 0);
                        injector_->setHoverCursorSync(i % 3 == 0);
                        injector_->setContentInset(win, 0, double(i % 30));
                        break;
                    default:
                        injector_->setVirtualDisplayID(i % 2);
                        injector_->setAuthorizedWindows({kWin, kOther, kFullDesktopWindowID});
                        break;
                }
            }
        });
    for (auto& th : threads) th.join();
    // Sent after the joins, so it follows the threads' events and the run ends with a left
    // release.
    send(mouse(2, 0, 0));
    const auto events = posted();
    // Each event posts a bounded number of input events: no event multiplies into a flood.
    EXPECT_LE(events.size(), std::size_t(4 * kPerThread * 110));
    EXPECT_FALSE(events.empty());
    EXPECT_THAT(events, Contains("button 1 up"));
}

// Which window a point falls on (seen through the full desktop's release notice)

struct TopmostCase {
    const char* name;
    platform::WindowInfo above;
    std::uint32_t expected;
};

class TopmostWindow : public InputInjectorPointerTest, public ::testing::WithParamInterface<TopmostCase> {};

TEST_P(TopmostWindow, SkipsWhatTakesNoClick) {
    fakes_->server.setWindows({GetParam().above, window(kWin, kPid, {100, 100, 400, 300})});
    send(mouse(1, 150, 150, kFullDesktopWindowID));
    // A left release on the full desktop reports the window under its point, which makes the
    // injector's choice visible from outside. (150, 150) lies inside kWin and inside every window
    // the cases put above it.
    send(mouse(2, 150, 150, kFullDesktopWindowID));
    EXPECT_THAT(notices(), ElementsAre(GetParam().expected));
}

platform::WindowInfo translucent() {
    auto w = window(kOther, kOtherPid, {0, 0, 800, 600});
    w.alpha = 0.005;
    return w;
}

// The two docks share type and layer and differ in extent: the 1440x900 one is passed over, while
// the 80x80 tile spanning 110 to 190 takes the click. The last argument names each case in the
// test output, where GoogleTest needs unique names of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TopmostWindow,
    ::testing::Values(
        TopmostCase{"FullScreenDock", window(kOther, kOtherPid, {0, 0, 1440, 900}, 20, platform::WindowType::dock), kWin},
        TopmostCase{"DockTile", window(kOther, kOtherPid, {110, 110, 80, 80}, 20, platform::WindowType::dock), kOther},
        TopmostCase{"Notification", window(kOther, kOtherPid, {0, 0, 800, 600}, 102, platform::WindowType::notification), kWin},
        TopmostCase{"Translucent", translucent(), kWin},
        TopmostCase{"NormalAbove", window(kOther, kOtherPid, {0, 0, 800, 600}), kOther}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvi::app::input::pointer_tests
