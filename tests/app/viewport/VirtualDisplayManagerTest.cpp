// The virtual display manager on manual timers over a scripted desk: a window list the window
// manager's moves land in at once, and a display that can be refused or slow to come up. What the
// Xorg tests cannot stage: the wait's time-out, the cascade's repeat, the size tolerance on the
// way back, the sweep of windows stranded there by processes without records, and the pause
// before the second restore.
#include "app/capture/VirtualDisplayManager.hpp"
#include "app/platform/fake/FakeProcessTable.hpp"
#include "app/platform/fake/FakeScreens.hpp"
#include "app/support/ManualTimers.hpp"

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using platform::Rect;
using platform::WindowInfo;

// The manager is told that this is its own process id, and its sweep must leave windows of that
// process alone.
constexpr std::int32_t kSelf = 50;
const Rect kMain{0, 0, 1920, 1080};
// It begins exactly where kMain ends, so a window with x of 1920 or more lies on the virtual
// display.
const Rect kDisplay{1920, 0, 1920, 1200};

// Moves land in the window list as asked.
class DeskControl final : public platform::WindowControl {
public:
    // Holds a reference to the fixture's list, the same one Server copies from, so a move shows up
    // in the next snapshot without any event in between.
    explicit DeskControl(std::vector<WindowInfo>& windows) : windows_(windows) {}
    bool activate(std::uint32_t) override { return true; }
    bool raise(std::uint32_t) override { return true; }
    bool moveResize(std::uint32_t window, const Rect& bounds) override {
        for (auto& w : windows_)
            if (w.id == window) {
                w.bounds = bounds;
                ++moves;
                return true;
            }
        // An id that is not in the list is refused and not counted as a move.
        return false;
    }
    bool minimise(std::uint32_t) override { return true; }
    bool setFullScreen(std::uint32_t, bool) override { return true; }
    bool close(std::uint32_t) override { return true; }
    bool isSizeSettable(std::uint32_t) override { return true; }
    std::optional<std::uint32_t> focusedWindow() override { return std::nullopt; }
    int moves = 0;

private:
    std::vector<WindowInfo>& windows_;
};

// A display right of the main one; `refuse` makes creating it fail; the server lists it from
// `listedFrom` on (never when absent).
class ScriptedDisplay final : public platform::VirtualDisplay {
public:
    explicit ScriptedDisplay(const ManualTimers& clock) : clock_(clock) {}
    std::optional<std::uint32_t> create() override {
        if (refuse) return std::nullopt;
        up = true;
        return id();
    }
    std::uint32_t id() const override { return 77; }
    // Creating and being listed are separate steps: the display must have been created, have a
    // listing time, and that time must have come on the manual clock.
    bool ready() override { return up && listedFrom && clock_.now() >= *listedFrom; }
    std::optional<Rect> bounds() override { return up ? std::optional(kDisplay) : std::nullopt; }
    // Returns whether there was a display to take down, so a second call answers false.
    bool destroy() override { return std::exchange(up, false); }

    bool refuse = false;
    // Starts at the clock's epoch, so a created display counts as listed right away unless a test
    // sets a later time or none.
    std::optional<SteadyTime> listedFrom = SteadyTime{};
    bool up = false;

private:
    const ManualTimers& clock_;
};

class VirtualDisplayDesk : public ::testing::Test {
protected:
    // The window list the manager reads: copied in on every snapshot.
    class Server final : public platform::WindowServer {
    public:
        explicit Server(std::vector<WindowInfo>& windows) : windows_(windows) {}
        std::vector<WindowInfo> snapshot(const platform::SnapshotOptions& options) override {
            std::vector<WindowInfo> out;
            // Only the window filter is honoured. Windows of any layer or process come through,
            // which leaves the choosing to the manager.
            for (const auto& w : windows_)
                if (!options.onlyWindow || w.id == *options.onlyWindow) out.push_back(w);
            return out;
        }
        std::optional<platform::DesktopState> desktops() override { return std::nullopt; }
        std::optional<QImage> windowIcon(std::uint32_t) override { return std::nullopt; }

    private:
        std::vector<WindowInfo>& windows_;
    };

    // The manager is built on the first call and kept, so a test can script the display before
    // anything uses it.
    VirtualDisplayManager& manager() {
        if (!manager_)
            manager_ = std::make_unique<VirtualDisplayManager>(VirtualDisplayManager::Services{
                &display, screens, server, control, processes, timers, kSelf});
        return *manager_;
    }
    WindowInfo& add(std::uint32_t id, std::int32_t pid, Rect bounds, std::string appId = "app") {
        // The returned reference points into the vector and is good only until the next add, which
        // may reallocate. Change the window straight away, as the layer case does.
        WindowInfo& w = windows.emplace_back();
        w.id = id;
        w.pid = pid;
        w.bounds = bounds;
        w.appId = std::move(appId);
        w.managed = true;
        return w;
    }
    Rect at(std::uint32_t id) const {
        for (const auto& w : windows)
            if (w.id == id) return w.bounds;
        // An unknown id gives an all-zero rectangle, which matches none of the places the tests
        // expect.
        return {};
    }

    std::vector<WindowInfo> windows;
    Server server{windows};
    DeskControl control{windows};
    // Screen 77 is listed here from the start, even before the display is created. Its id and
    // bounds must agree with ScriptedDisplay::id() and kDisplay, or the manager would get two
    // different answers.
    platform::FakeScreens screens{{platform::ScreenInfo{.id = 1, .main = true, .x = 0, .y = 0, .width = 1920,
                                                        .height = 1080, .name = "DP-1"},
                                   platform::ScreenInfo{.id = 77, .x = 1920, .y = 0, .width = 1920, .height = 1200,
                                                        .name = platform::kVirtualDisplayName}}};
    platform::FakeProcessTable processes;
    ManualTimers timers;
    // Takes timers by reference, so timers has to be declared above it.
    ScriptedDisplay display{timers};
    // Declared last so that it is destroyed first, while the services it was handed still exist.
    std::unique_ptr<VirtualDisplayManager> manager_;
};

struct ReadyCase {
    const char* name;
    bool refuse;
    // Counted from the start of the wait, as is answeredAfter.
    std::optional<Duration> listedAfter;  // nothing: never
    bool ready;
    Duration answeredAfter;
};

class VirtualDisplayReadyWaitTest : public VirtualDisplayDesk, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(VirtualDisplayReadyWaitTest, AnswersOnceListedOrAtTheTimeOut) {
    const ReadyCase& c = GetParam();
    display.refuse = c.refuse;
    display.listedFrom = c.listedAfter ? std::optional(timers.now() + *c.listedAfter) : std::nullopt;
    std::vector<std::uint32_t> ids;
    manager().setOnDisplayIDChanged([&](std::uint32_t id) { ids.push_back(id); });
    // Left unset until the callback runs, which tells no answer apart from the answer false.
    std::optional<bool> ready;
    const SteadyTime start = timers.now();
    SteadyTime answered{};
    // The callback may run inside this call, as the cases answered after zero time show, so the
    // variables it writes must already exist.
    manager().ensureVirtualDisplayReady(3.0, [&](bool r) {
        ready = r;
        answered = timers.now();
    });
    // Five seconds goes past both the 3 s time-out and the latest listing at 3.1 s. In the Late
    // case the wait has therefore failed, yet the display is usable by the time the window is
    // moved.
    timers.advance(5s);
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, c.ready);
    EXPECT_EQ(answered - start, c.answeredAfter);
    // The id is announced once the display is created, not once it is listed: the Never case still
    // reports 77, and only a refusal reports nothing.
    EXPECT_EQ(ids, c.refuse ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{77});
    // A window moves once the display is listed (by now, in every case but those without one).
    add(9, 9, Rect{100, 100, 300, 200});
    EXPECT_EQ(manager().moveWindowToVirtualDisplay(9, 9, Rect{100, 100, 300, 200}),
              !c.refuse && c.listedAfter.has_value());
}

// A display listed at 180 ms is missed by the polls at 50, 100 and 150 ms and found at 200 ms. One
// listed at 3100 ms comes after the 3 s limit, so the answer is false at exactly 3 s.
INSTANTIATE_TEST_SUITE_P(Cases, VirtualDisplayReadyWaitTest,
                         ::testing::Values(ReadyCase{"AtOnce", false, Duration{0}, true, Duration{0}},
                                           // Polled every 50 ms.
                                           ReadyCase{"AfterWhile", false, Duration{180ms}, true, Duration{200ms}},
                                           ReadyCase{"Never", false, std::nullopt, false, Duration{3s}},
                                           ReadyCase{"Late", false, Duration{3100ms}, false, Duration{3s}},
                                           ReadyCase{"Refused", true, Duration{0}, false, Duration{0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualDisplayDesk, TheCascadeStartsAgainEveryEightRecords) {
    ASSERT_TRUE(manager().ensureVirtualDisplay());
    for (std::uint32_t k = 1; k <= 9; ++k) {
        // Each window gets its own id and process, so each move makes a new record and takes the
        // next place in the cascade.
        add(k, static_cast<std::int32_t>(100 + k), Rect{100, 100, 300, 200});
        ASSERT_TRUE(manager().moveWindowToVirtualDisplay(static_cast<std::int32_t>(100 + k), k, Rect{100, 100, 300, 200}));
    }
    // The first window lands at x = 1920 + 16 + 44 = 1980 and y = 60. Each further one goes 28
    // right and down, so the eighth is at 2176, 256, and the ninth returns to the first place.
    const double left = kDisplay.x + 16 + 44, top = 40 + 20;
    EXPECT_EQ(at(1), (Rect{left, top, 300, 200}));
    EXPECT_EQ(at(8), (Rect{left + 7 * 28, top + 7 * 28, 300, 200}));
    EXPECT_EQ(at(9), at(1));
}

struct SizeCase {
    double grownBy;
    double widthBack;
};

class VirtualDisplaySizeOnTheWayBackTest : public VirtualDisplayDesk, public ::testing::WithParamInterface<SizeCase> {};

// The position always goes back to where it was; only the size can differ. A width of 402 or 398
// is within two points of 400 and stays, while 403 or 360 is replaced by the recorded 400.
TEST_P(VirtualDisplaySizeOnTheWayBackTest, ASizeWithinTwoPointsIsKept) {
    ASSERT_TRUE(manager().ensureVirtualDisplay());
    add(5, 5, Rect{300, 200, 400, 300});
    ASSERT_TRUE(manager().moveWindowToVirtualDisplay(5, 5, Rect{300, 200, 400, 300}));
    // The manager chose this spot, so it is read back to change the width without also moving the
    // window.
    const Rect there = at(5);
    control.moveResize(5, Rect{there.x, there.y, 400 + GetParam().grownBy, 300});
    manager().destroyVirtualDisplay();
    // Checked without advancing the timers: the first restore happens within destroyVirtualDisplay
    // itself.
    EXPECT_EQ(at(5), (Rect{300, 200, GetParam().widthBack, 300}));
}

INSTANTIATE_TEST_SUITE_P(Cases, VirtualDisplaySizeOnTheWayBackTest,
                         ::testing::Values(SizeCase{2, 402}, SizeCase{-2, 398}, SizeCase{3, 400}, SizeCase{-40, 400}));

// None of these windows was moved by the manager, so there is no record to restore from. They are
// found by where they are, and keep their size when brought back.
TEST_F(VirtualDisplayDesk, WindowsStrandedThereByProcessesWithoutRecordsComeBackButNotOurOwnOrOtherLayers) {
    ASSERT_TRUE(manager().ensureVirtualDisplay());
    // A helper's window too small to count as stranded by itself, but of a helper-spawning app.
    add(1, 11, Rect{2200, 300, 110, 90}, "com.tencent.xinWeChat.WeChatAppEx");
    add(2, 12, Rect{2400, 200, 400, 300}, "org.example.Editor");
    add(3, kSelf, Rect{2300, 500, 400, 300});
    add(4, 14, Rect{2500, 600, 400, 300}).layer = 3;
    // Already on the main display, so the sweep must not touch it.
    add(5, 15, Rect{400, 300, 400, 300});
    manager().destroyVirtualDisplay();
    // Stranded windows are laid out from 120, 100 in steps of 32 both ways, in list order: the
    // second goes to 152, 132.
    EXPECT_EQ(at(1), (Rect{120, 100, 110, 90}));
    EXPECT_EQ(at(2), (Rect{152, 132, 400, 300}));
    EXPECT_EQ(at(3), (Rect{2300, 500, 400, 300}));
    EXPECT_EQ(at(4), (Rect{2500, 600, 400, 300}));
    EXPECT_EQ(at(5), (Rect{400, 300, 400, 300}));
}

// The records must outlive the first restore, since the second one uses them again. It falls due
// 170 ms after the display went: nothing has happened at 169 ms, and one more millisecond brings
// the window back.
TEST_F(VirtualDisplayDesk, TheSecondRestoreComesOnceTheDisplayWentAndASettlingPause) {
    ASSERT_TRUE(manager().ensureVirtualDisplay());
    add(1, 11, Rect{300, 200, 400, 300});
    ASSERT_TRUE(manager().moveWindowToVirtualDisplay(11, 1, Rect{300, 200, 400, 300}));
    manager().destroyVirtualDisplay();
    EXPECT_EQ(at(1), (Rect{300, 200, 400, 300}));
    // The application puts its window back where the display was meanwhile.
    control.moveResize(1, Rect{2000, 100, 400, 300});
    timers.advance(169ms);
    EXPECT_EQ(at(1), (Rect{2000, 100, 400, 300}));
    timers.advance(1ms);
    EXPECT_EQ(at(1), (Rect{300, 200, 400, 300}));
}

TEST_F(VirtualDisplayDesk, ThePhysicalDisplaysAreNeverAnEmptyList) {
    // Screen 77 is in the list of screens as well but is left out, because it is the virtual one.
    EXPECT_EQ(manager().physicalDisplayBounds(), (std::vector<Rect>{kMain}));
    // With no screens at all the answer still holds one rectangle, so callers may take the first
    // without checking.
    screens = platform::FakeScreens{};
    EXPECT_EQ(manager().physicalDisplayBounds().size(), 1u);
}

}  // namespace
}  // namespace quorvi::app
