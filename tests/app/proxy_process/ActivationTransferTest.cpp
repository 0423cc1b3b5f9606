// Bringing a proxy to the front through the manager: who yields, what is activated, what each
// proxy is told, the pending request and its retries on a manual clock, over a scripted window
// list.
#include "app/platform/fake/FakeWindowControl.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/proxy/ipc/DockProxyIPCClient.hpp"
#include "app/proxy/process/DockProxyManager.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/proxy_ipc/TestLogger.hpp"
#include "tests/app/proxy_process/FakeProxyLauncher.hpp"
#include "tests/support/TempDir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The pid of the focused window decides how a transfer goes, so each role has its own number. kOwn
// is handed to the manager as the application's own pid and comes back as "pid 100" in the
// messages below.
constexpr std::int32_t kOwn = 100;
constexpr std::int32_t kPidA = 201;
constexpr std::int32_t kPidB = 202;
constexpr std::int32_t kPidC = 203;  // a proxy of another session
constexpr std::int32_t kOther = 300;  // an application of no concern
// The part before "::" is the session. The prefix "s1::" therefore covers kA and kB but not kC,
// which the frontmost test relies on.
const std::string kA = "s1::alpha";
const std::string kB = "s1::beta";
const std::string kC = "s2::gamma";

// Manual timers whose clock can also run ahead of them: time that passes while the main thread
// is held up, so that a timer runs late.
class LateTimers final : public Timers {
public:
    explicit LateTimers(ManualTimers& base) : base_(base) {}
    // Only the reading of the clock is shifted; after() still counts on the base. With a lag of
    // 2400 ms, a timer due in 60 ms fires on advance(60ms), and now() then reads 2460 ms past the
    // moment it was set.
    SteadyTime now() const override { return base_.now() + lag; }
    TimerHandle after(Duration delay, std::function<void()> fn) override { return base_.after(delay, std::move(fn)); }
    Duration lag{};

private:
    ManualTimers& base_;
};

// The position in the list given to setWindows is the stacking order, front first; nothing in the
// window itself says where it stands. A minimised window is still managed but not viewable.
platform::WindowInfo window(std::uint32_t id, std::int32_t pid, platform::WindowType type = platform::WindowType::normal,
                            bool minimised = false) {
    platform::WindowInfo w;
    w.id = id;
    w.pid = pid;
    w.type = type;
    w.managed = true;
    w.viewable = !minimised;
    w.minimised = minimised;
    return w;
}

class ActivationTransferTest : public ::testing::Test {
protected:
    ActivationTransferTest() {
        // The lambda reads `active` when the manager asks, not when it is built, so a test can
        // switch the application between active and inactive at any point.
        manager = std::make_unique<DockProxyManager>(
            launcher, executor, timers, logger.logger, paths, [] { return std::string("en"); },
            ActivationServices{windows, control, [this] { return active; }, kOwn});
        // Each message becomes one line of key, kind and the fields it carries. Window 7 with pid
        // 100 for kB gives "s1::beta focusWindows window 7 pid 100"; a field left unset adds no
        // words, so the expected lines also prove what was not sent.
        manager->setOnControlSent([this](const std::string& key, const ParentToProxyControl& message) {
            std::string line = key + " " + std::string(kindName(message.kind));
            if (message.windowID) line += " window " + std::to_string(*message.windowID);
            if (message.targetPID) line += " pid " + std::to_string(*message.targetPID);
            sent.push_back(line);
        });
        // The order counts: launches[0] is kA's process, which the frontmost test ends by index.
        // The pids must match those in the window list below, since that is how a window is traced
        // to its proxy.
        launch(kA, kPidA);
        launch(kB, kPidB);
        launch(kC, kPidC);
        // Front to back: B's bar over its window, A, an unrelated window, the main panel.
        windows.setWindows({window(0xB2, kPidB, platform::WindowType::utility), window(0xB1, kPidB),
                            window(0xB3, kPidB), window(0xA1, kPidA), window(0xC1, kPidC), window(0x31, kOther),
                            window(0x11, kOwn)});
    }

    void launch(const std::string& key, pid_t pid) {
        // Set before the call, because the fake launcher gives this pid to the launch that
        // follows.
        launcher.nextPID = pid;
        QImage icon(8, 8, QImage::Format_ARGB32);
        icon.fill(Qt::blue);
        // A failure here returns from this helper only, so the constructor would carry on with the
        // other launches.
        ASSERT_TRUE(manager->ensureDockIcon(key, key, icon));
    }
    // Takes a window id, not a pid. The owner is looked up in the scripted list, so a window must
    // be listed for its process to count as being in front; nullopt means that nothing has the
    // focus.
    void front(std::optional<std::uint32_t> w) { control.setFocused(w); }
    // Empties the record as it hands it over, so each check sees just the lines since the last
    // one.
    std::vector<std::string> takeSent() { return std::exchange(sent, {}); }
    std::vector<std::string> takeCalls() {
        std::vector<std::string> calls = control.calls();
        // The fake keeps its whole history, so the calls already handed out are cut from the front
        // of the copy. After two calls have been taken, seenCalls is 2 and the next result starts
        // at the third.
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(seenCalls));
        seenCalls = control.calls().size();
        return calls;
    }
    // Sends to `key` counted among the sends so far.
    std::size_t focusSends(const std::string& key) const {
        // Counts without emptying `sent`, so the totals grow over a test until it clears them.
        // Matching the kind as well keeps yieldActivation lines out of the count.
        return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [&](const std::string& line) {
            return line.starts_with(key + " focusWindows");
        }));
    }

    test::TempDir root;
    DockProxyPaths paths{root / "cache/quorvi/DockProxies", root / "data/applications"};
    ipctest::TestLogger logger;
    proctest::FakeProxyLauncher launcher;
    platform::FakeWindowServer windows;
    platform::FakeWindowControl control;
    ManualExecutor executor;
    ManualTimers manual;
    // Holds a reference to `manual`, which must therefore be declared before it. Tests move time
    // through `manual`; the manager sees it through this one.
    LateTimers timers{manual};
    bool active = false;
    std::vector<std::string> sent;
    std::size_t seenCalls = 0;
    // Declared last so that it is destroyed first, while the launcher, timers, window list and
    // record of sends that it works with still exist.
    std::unique_ptr<DockProxyManager> manager;
};

TEST_F(ActivationTransferTest, TheActiveApplicationHandsOverOnceWithNothingPending) {
    active = true;
    front(0x11);
    // An active application with false as the last argument is the one combination that records no
    // request. With true a request is recorded even when active, and an inactive application
    // records one either way.
    manager->activateAndFocus(kB, 7u, false);
    // Window 7 is not in the scripted window list: the number goes to the proxy as given, while
    // the window to activate is chosen from the list by pid.
    EXPECT_THAT(takeSent(), ElementsAre(kB + " focusWindows window 7 pid 100"));
    EXPECT_THAT(takeCalls(), ElementsAre("activate 0xb1"));  // its topmost normal window, not the bar
    EXPECT_FALSE(manager->pendingActivationTransfer());
    EXPECT_EQ(manual.pendingCount(), 0u);
    // Three seconds pass both the last retry at 940 ms and the 2.5 s validity, so a timer left
    // behind would show up as another send.
    manual.advance(3s);
    EXPECT_THAT(takeSent(), IsEmpty());
}

TEST_F(ActivationTransferTest, TheFastPathLeavesAnEarlierPendingRequestAlone) {
    // Recorded while the application is inactive. The request for kB below takes the direct route
    // and must neither replace nor clear it.
    manager->activateAndFocus(kA, std::nullopt, true);
    active = true;
    manager->activateAndFocus(kB, std::nullopt, false);
    ASSERT_TRUE(manager->pendingActivationTransfer());
    EXPECT_EQ(manager->pendingActivationTransfer()->appKey, kA);
}

TEST_F(ActivationTransferTest, AnInactiveApplicationRecordsTheRequestAndTriesAtOnce) {
    front(0x31);
    // Read before the call; the manual clock stands still in between, so the expiry can be
    // compared exactly.
    const SteadyTime asked = timers.now();
    manager->activateAndFocus(kB, 7u, false);
    const auto pending = manager->pendingActivationTransfer();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->appKey, kB);
    EXPECT_EQ(pending->windowID, 7u);
    EXPECT_EQ(pending->expiresAt, asked + 2500ms);
    EXPECT_THAT(takeSent(), ElementsAre(kB + " focusWindows window 7 pid 100"));
    EXPECT_THAT(takeCalls(), ElementsAre("activate 0xb1"));
    // One timer for four retries: the steps are not all scheduled up front, and the expiry has no
    // timer of its own.
    EXPECT_EQ(manual.pendingCount(), 1u);
}

TEST_F(ActivationTransferTest, WhoHoldsTheFocusDecidesWhoYields) {
    struct Row {
        const char* name;
        std::optional<std::uint32_t> front;
        std::vector<std::string> sent;
    };
    // The yield goes to a proxy only when it holds the focus and is not the target. It names the
    // target's pid, 202, and is sent before the target is told. The pid in focusWindows is the one
    // giving up the focus: 201 in that row, and the application's own 100 in the others.
    const std::vector<Row> rows{
        {"another proxy of ours", 0xA1,
         {kA + " yieldActivation pid 202", kB + " focusWindows window 7 pid 201"}},
        {"the application itself", 0x11, {kB + " focusWindows window 7 pid 100"}},
        {"the target itself", 0xB1, {kB + " focusWindows window 7 pid 100"}},
        {"an unrelated application", 0x31, {kB + " focusWindows window 7 pid 100"}},
        {"nobody", std::nullopt, {kB + " focusWindows window 7 pid 100"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        front(row.front);
        // The clock is not moved, so each row sees a single attempt.
        manager->performActivationTransfer(kB, 7);
        EXPECT_EQ(takeSent(), row.sent);
        EXPECT_THAT(takeCalls(), ElementsAre("activate 0xb1"));
    }
}

TEST_F(ActivationTransferTest, TheTargetAlreadyInFrontEndsThePendingRequestAtTheFirstStep) {
    front(0xB1);
    // The first attempt is made even though B already has the focus. Whether the target has
    // arrived is looked at when a step runs, not when the request is made.
    manager->activateAndFocus(kB, std::nullopt, true);
    EXPECT_THAT(takeSent(), ElementsAre(kB + " focusWindows pid 100"));
    // The request lives on up to the step at 60 ms, which finds B in front, ends it and sends
    // nothing more.
    manual.advance(59ms);
    EXPECT_TRUE(manager->pendingActivationTransfer());
    manual.advance(1ms);
    EXPECT_FALSE(manager->pendingActivationTransfer());
    manual.advance(3s);
    EXPECT_THAT(takeSent(), IsEmpty());
}

TEST_F(ActivationTransferTest, AProxyWithoutWindowsYetIsOnlyToldWhatToRaise) {
    windows.setWindows({window(0x11, kOwn)});
    front(0x11);
    // A window id of 0 stands for no particular window: the message carries no "window" part. B
    // owns nothing in the list, so there is nothing to activate either.
    manager->performActivationTransfer(kB, 0);
    EXPECT_THAT(takeSent(), ElementsAre(kB + " focusWindows pid 100"));
    EXPECT_THAT(takeCalls(), IsEmpty());
}

TEST_F(ActivationTransferTest, AKeyWithoutAProxyIsToldForWhenItConnects) {
    front(0xA1);
    // Another proxy is in front, yet it is not asked to yield: the key has no process whose pid a
    // yield could name. The message falls back to the application's own pid.
    manager->performActivationTransfer("s1::later", 4);
    EXPECT_THAT(takeSent(), ElementsAre("s1::later focusWindows window 4 pid 100"));
    EXPECT_THAT(takeCalls(), IsEmpty());
    EXPECT_FALSE(manager->hasRunningProxy("s1::later"));
}

TEST_F(ActivationTransferTest, AHiddenProxyIsShownBeforeItActivates) {
    // B counts as hidden although its utility window is viewable, since both of its normal windows
    // are minimised. They are raised in list order and then the topmost one is activated.
    windows.setWindows({window(0xB2, kPidB, platform::WindowType::utility),
                        window(0xB1, kPidB, platform::WindowType::normal, true),
                        window(0xB3, kPidB, platform::WindowType::normal, true), window(0x11, kOwn)});
    manager->performActivationTransfer(kB, 0);
    EXPECT_THAT(takeCalls(), ElementsAre("raise 0xb1", "raise 0xb3", "activate 0xb1"));
    // One window still shown: not hidden, nothing to bring back.
    windows.setWindows({window(0xB1, kPidB, platform::WindowType::normal, true), window(0xB3, kPidB)});
    // 0xB3 is still shown, so nothing is raised. The topmost normal window is activated even
    // though it is the minimised one.
    manager->performActivationTransfer(kB, 0);
    EXPECT_THAT(takeCalls(), ElementsAre("activate 0xb1"));
}

TEST_F(ActivationTransferTest, TheStepsRetryAt60_200_460And940MillisecondsThenEnd) {
    active = true;
    front(0x11);
    manager->activateAndFocus(kB, 7u, true);
    EXPECT_EQ(focusSends(kB), 1u);
    // Times since the request, not gaps between the steps; the gaps are 60, 140, 260 and 480 ms.
    const std::vector<Duration> steps{60ms, 200ms, 460ms, 940ms};
    Duration at{};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        // Stops 1 ms short of the step to show that it does not run early. For the second step
        // that is 200 - 60 - 1 = 139 ms, with two sends so far, and the millisecond after it
        // brings the third.
        manual.advance(steps[i] - at - 1ms);
        EXPECT_EQ(focusSends(kB), i + 1);
        manual.advance(1ms);
        at = steps[i];
        EXPECT_EQ(focusSends(kB), i + 2);
    }
    // B never comes to the front here, so it is the last step that ends the request, well before
    // its 2.5 s are over.
    EXPECT_FALSE(manager->pendingActivationTransfer());
    manual.advance(5s);
    EXPECT_EQ(focusSends(kB), 5u);
}

TEST_F(ActivationTransferTest, AnotherProxyInFrontKeepsTheStepsTrying) {
    front(0xA1);
    manager->activateAndFocus(kB, std::nullopt, true);
    manual.advance(1s);
    EXPECT_EQ(focusSends(kB), 5u);
    // Each retry is a whole transfer, so A is asked to yield again every time: once at the start
    // and once for each of the four steps.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kA + " yieldActivation pid 202"), 5);
}

TEST_F(ActivationTransferTest, AnUnrelatedApplicationInFrontStopsTheAttemptsAndTheRequestLapses) {
    front(0x31);
    manager->activateAndFocus(kB, std::nullopt, true);
    EXPECT_EQ(focusSends(kB), 1u);
    // The steps still run but send nothing, because neither the application nor one of its proxies
    // is in front. The request stays until the last step at 940 ms drops it.
    manual.advance(939ms);
    EXPECT_EQ(focusSends(kB), 1u);
    EXPECT_TRUE(manager->pendingActivationTransfer());
    manual.advance(1ms);
    EXPECT_EQ(focusSends(kB), 1u);
    EXPECT_FALSE(manager->pendingActivationTransfer());
}

TEST_F(ActivationTransferTest, TheTargetArrivingInFrontEndsTheSteps) {
    front(0x31);
    manager->activateAndFocus(kB, std::nullopt, true);
    manual.advance(200ms);
    // A different window from the 0xB1 that was activated: any window of B's process counts as the
    // target being in front.
    front(0xB3);
    // Reaches 460 ms, the next step after the one at 200 ms, which is where the arrival is
    // noticed.
    manual.advance(260ms);
    EXPECT_FALSE(manager->pendingActivationTransfer());
    // Makes the application active so that a step still alive would send again and raise the
    // count.
    active = true;
    manual.advance(2s);
    EXPECT_EQ(focusSends(kB), 1u);
}

TEST_F(ActivationTransferTest, ANewRequestReplacesTheOldOneAndItsSteps) {
    active = true;
    front(0x11);
    manager->activateAndFocus(kA, std::nullopt, true);
    // Past A's first step at 60 ms, with its next one due at 200 ms. That one must not run once
    // B's request has taken over.
    manual.advance(100ms);
    manager->activateAndFocus(kB, 3u, true);
    EXPECT_EQ(manager->pendingActivationTransfer()->appKey, kB);
    // Drops B's immediate send, which leaves its four retries to be counted. They are timed from
    // B's own request, so they fall at 160, 300, 560 and 1040 ms.
    takeSent();
    manual.advance(2s);
    for (const auto& line : sent) EXPECT_TRUE(line.starts_with(kB)) << line;
    EXPECT_EQ(focusSends(kB), 4u);
}

TEST_F(ActivationTransferTest, ClearingStopsTheSteps) {
    struct Row {
        const char* name;
        std::function<void(DockProxyManager&)> clear;
        bool cleared;
    };
    // The rows share one manager, so the second leaves kB without a proxy for the third. The sends
    // are still counted there, because a key without a proxy is told as well.
    const std::vector<Row> rows{
        {"an explicit main panel", [](DockProxyManager& m) { m.clearPendingActivationTransfer(); }, true},
        {"the key's proxy removed", [](DockProxyManager& m) { m.removeDockIcon(kB); }, true},
        {"another key's proxy removed", [](DockProxyManager& m) { m.removeDockIcon(kA); }, false},
    };
    active = true;
    front(0x11);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        manager->activateAndFocus(kB, std::nullopt, true);
        row.clear(*manager);
        EXPECT_EQ(manager->pendingActivationTransfer().has_value(), !row.cleared);
        // Removes the send made at once, so that what follows comes from the steps alone: four if
        // the request survived, none if it was cleared.
        sent.clear();
        // Also runs the steps to their end, so no request is carried into the next row.
        manual.advance(3s);
        EXPECT_EQ(focusSends(kB), row.cleared ? 0u : 4u);
    }
    manager->activateAndFocus(kB, std::nullopt, true);
    manager->terminateAll();
    EXPECT_FALSE(manager->pendingActivationTransfer());
    EXPECT_EQ(manual.pendingCount(), 0u);
}

TEST_F(ActivationTransferTest, ResigningActiveEndsTheRequestOnlyOnceTheTargetIsInFront) {
    front(0x11);
    manager->activateAndFocus(kB, std::nullopt, true);
    // Neither an empty focus nor another proxy in front shows that B has arrived, so both leave
    // the request and its steps in place.
    front(std::nullopt);
    manager->noteParentResignedActive();
    EXPECT_TRUE(manager->pendingActivationTransfer());
    front(0xA1);
    manager->noteParentResignedActive();
    EXPECT_TRUE(manager->pendingActivationTransfer());
    front(0xB1);
    manager->noteParentResignedActive();
    EXPECT_FALSE(manager->pendingActivationTransfer());
    // The waiting step is cancelled together with the request, not left to find nothing to do.
    EXPECT_EQ(manual.pendingCount(), 0u);
    manager->noteParentResignedActive();  // nothing pending: nothing to do
}

// What the main panel's became-active hook does with the manager's pending request.
bool becameActive(DockProxyManager& manager, const Timers& timers) {
    // A copy, so the key stays usable whatever the manager does to its own record during the calls
    // below.
    const auto transfer = manager.pendingActivationTransfer();
    if (!transfer) return false;
    // Strictly before: at exactly expiresAt the request has already lapsed.
    if (timers.now() < transfer->expiresAt) {
        manager.performActivationTransfer(transfer->appKey, transfer->windowID);
        return true;
    }
    manager.clearPendingActivationTransfer();
    return false;
}

TEST_F(ActivationTransferTest, TheRequestIsValidFor2_5SecondsOfTheSteadyClock) {
    struct Row {
        const char* name;
        Duration heldUp;
        bool performed;
    };
    // The main thread held up: the first step runs late and finds the request expired, which
    // leaves it for the hook to drop.
    const std::vector<Row> rows{{"still valid", 2400ms, true}, {"expired", 2500ms, false}};
    front(0x31);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The lag must be gone before the request is made, or the expiry would be reckoned from
        // the shifted clock and both rows would count as valid.
        timers.lag = {};
        manager->activateAndFocus(kB, 5u, true);
        timers.lag = row.heldUp;
        manual.advance(60ms);
        if (!row.performed) {
            EXPECT_TRUE(manager->pendingActivationTransfer());
        }
        // Leaves only what the hook sends. The step at 60 ms adds nothing, as an unrelated
        // application is in front.
        sent.clear();
        EXPECT_EQ(becameActive(*manager, timers), row.performed);
        EXPECT_EQ(sent.size(), row.performed ? 1u : 0u);
        if (row.performed) {
            EXPECT_EQ(sent.front(), kB + " focusWindows window 5 pid 100");
        } else {
            EXPECT_FALSE(manager->pendingActivationTransfer());
        }
        // Keeps a request and its waiting step from reaching the next row.
        manager->clearPendingActivationTransfer();
    }
}

TEST_F(ActivationTransferTest, FrontmostMeansTheApplicationOrAProxyOfTheSession) {
    struct Row {
        const char* name;
        bool active;
        std::optional<std::uint32_t> front;
        std::optional<std::string> prefix;
        bool expected;
    };
    // Being active is enough, whatever is in front. Otherwise the focused window's pid must belong
    // to a running proxy whose key starts with the prefix, and without a prefix any session will
    // do. Window 0x99 is not in the list, so it leads to no pid.
    const std::vector<Row> rows{
        {"the application active", true, 0x31, "s1::", true},
        {"a proxy of the session", false, 0xA1, "s1::", true},
        {"a proxy of another session", false, 0xC1, "s1::", false},
        {"a proxy of another session, no prefix", false, 0xC1, std::nullopt, true},
        {"an unrelated application", false, 0x31, std::nullopt, false},
        {"nothing in front", false, std::nullopt, std::nullopt, false},
        {"a window of no known process", false, 0x99, std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        active = row.active;
        front(row.front);
        EXPECT_EQ(manager->isQuorviOrProxyFrontmost(row.prefix), row.expected);
    }
    // A proxy that has ended is not frontmost, even with a window left of its process.
    launcher.launches[0].process->running = false;
    active = false;
    front(0xA1);
    EXPECT_FALSE(manager->isQuorviOrProxyFrontmost(std::nullopt));
}

TEST_F(ActivationTransferTest, BoundWindowsAreASetPerKey) {
    manager->noteWindowBound(4, kA);
    manager->noteWindowBound(4, kA);
    manager->noteWindowBound(5, kA);
    // Binding window 4 twice counts once, so a single unbind removes it. The key goes with its
    // last window, and unbinding under an unknown key does nothing.
    EXPECT_EQ(manager->activeWindowsByAppKey().at(kA), (std::set<std::uint32_t>{4, 5}));
    manager->noteWindowUnbound(4, kA);
    manager->noteWindowUnbound(5, kA);
    EXPECT_FALSE(manager->activeWindowsByAppKey().contains(kA));
    manager->noteWindowUnbound(5, "s9::none");
}

// The target of a key without a launch is the connected proxy's process.
TEST_F(ActivationTransferTest, AConnectedProxyWithoutALaunchIsTheTarget) {
    const std::string key = "s1::elsewhere";
    // Announces the key, generation and pid that the client below connects with, since no launch
    // has done so.
    manager->ipcServer().expectProxy(key, 9, ::getpid());
    DockProxyIPCClient client(manager->ipcServer().socketPath(), key, 9, ::getpid());
    client.start({});
    // Real time, because the connection is made on other threads that the manual clock does not
    // drive. The limit only matters when the connection fails.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!manager->hasRunningProxy(key) && std::chrono::steady_clock::now() < deadline) {
        // What the server's threads post waits in the executor until it is run here; without this
        // the proxy would never be seen as running.
        executor.runPending();
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(manager->hasRunningProxy(key));
    windows.setWindows({window(0xE1, ::getpid()), window(0x11, kOwn)});
    front(0x11);
    active = true;
    manager->activateAndFocus(key, std::nullopt, false);
    // Window 0xE1 is listed under this test's own pid, so it is found only if the target's pid
    // comes from the connection.
    EXPECT_THAT(takeCalls(), ElementsAre("activate 0xe1"));
    EXPECT_FALSE(manager->pendingActivationTransfer());
    client.stop();
}

}  // namespace
}  // namespace quorvi::app
