// The injector's dispatch, authorisation, held modifiers, keys and text over recording stand-ins
// of the window list, the window manager and XTEST; its pauses are recorded, not slept.
#include "app/platform/fake/FakeInputInjection.hpp"
#include "app/platform/fake/FakeWindowControl.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/sidechannels/input/InputInjector.hpp"
#include "app/sidechannels/input/VirtualKeyTable.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvi::app::input {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Feeds an InputInjector hand-built control events and compares what reaches the fakes with exact
// lists. Key codes go in as macOS virtual keys and come out as X keysyms in hex, so key 0 appears
// as "key 61" and key 11 as "key 62". The injector handles events asynchronously, so the fixture's
// readers drain it before they look. Each reader also empties what it returns, so an expectation
// covers what has happened since the last call of that same reader. Tests change the window list,
// the focus or the shared windows between sends to steer where the next event goes.
constexpr std::uint32_t kWin = 0x400001, kOther = 0x400002, kPopup = 0x400003;
constexpr std::int32_t kPid = 4242, kOtherPid = 5151;

// Records each pause; while held, a pause lasts until it is let go (an injector busy for long).
class RecordingSleeper final : public Sleeper {
public:
    // The pause is recorded before the wait, so one that is still held is already in the list.
    // When nothing is held the predicate is true at once and the call returns without blocking.
    void sleepFor(Duration d) override {
        std::unique_lock lock(mutex);
        sleeps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
        // The predicate covers spurious wake-ups and a letGo() that ran before the wait began. A
        // bare wait() would miss that notification and block for good.
        released.wait(lock, [&] { return !held; });
    }
    // Must be called before the event whose pause is to block. A pause that has already returned
    // is not affected.
    void hold() {
        const std::lock_guard lock(mutex);
        held = true;
    }
    // Has to run before posted() or any other reader, because their drain() waits for work that is
    // stuck in the held pause. The inner scope drops the lock before notifying, so a woken sleeper
    // does not run straight into a locked mutex.
    void letGo() {
        {
            const std::lock_guard lock(mutex);
            held = false;
        }
        released.notify_all();
    }
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    std::vector<long> sleeps;
};

// The platform hands out references to its own members, so the three fakes live exactly as long as
// this object. Tests keep a raw pointer to it to change the fakes and read their recordings.
struct Fakes final : InputPlatform {
    bool accessibilityTrusted() override { return trusted; }
    platform::WindowServer& windows() override { return server; }
    platform::WindowControl& control() override { return control_; }
    platform::InputInjection& injection() override { return input; }
    bool trusted = true;
    platform::FakeWindowServer server;
    platform::FakeWindowControl control_;
    platform::FakeInputInjection input;
};

// Layer 0 makes a normal window under the window manager's control. Any other layer makes an
// unmanaged popup menu. Bounds are x, y, width and height.
platform::WindowInfo window(std::uint32_t id, std::int32_t pid, platform::Rect bounds, std::int32_t layer = 0) {
    platform::WindowInfo w;
    w.id = id;
    w.pid = pid;
    w.bounds = bounds;
    w.layer = layer;
    w.type = layer == 0 ? platform::WindowType::normal : platform::WindowType::popupMenu;
    w.managed = layer == 0;
    w.viewable = true;
    w.allowed.close = true;
    return w;
}

// The modifiers are the full set wanted for this event, not a change to the last one: 1 is Shift,
// 8 is Command, and 2 and 4 together are Control and Option. Passing nullopt as the window leaves
// the id out of the message.
ControlEventMessage key(std::uint32_t code, bool down, std::uint32_t modifiers = 0, std::optional<std::uint32_t> win = kWin) {
    ControlEventMessage e;
    e.type = "key";
    e.window_id = win;
    e.key_code = code;
    e.is_down = down;
    e.modifiers = modifiers;
    return e;
}

// The string is passed on as raw UTF-8 bytes, malformed ones included.
ControlEventMessage text(const std::string& t, std::optional<std::uint32_t> win = kWin) {
    ControlEventMessage e;
    e.type = "text_commit";
    e.window_id = win;
    e.text = t;
    return e;
}

class InputInjectorTest : public ::testing::Test {
protected:
    InputInjectorTest() {
        // The factory below wraps this raw pointer in a unique_ptr, so it may run only once. A
        // second call would create a second owner of the same object.
        fakes_ = new Fakes;
        fakes_->server.setWindows({window(kWin, kPid, {100, 100, 400, 300})});
        fakes_->control_.setFocused(kWin);
        injector_ = std::make_unique<InputInjector>(
            [this](Timers&, Sleeper&) { return std::unique_ptr<InputPlatform>(fakes_); }, sleeper_);
        // Both callbacks lock because they can run on a thread other than the test's own.
        injector_->setOnDebugLog([this](const std::string& line) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
        injector_->setOnNormalWindowInteracted([this](std::uint32_t id) {
            const std::lock_guard lock(mutex_);
            notices_.push_back(id);
        });
        // The desktop is shared by its own id, just like a window. kPopup is left out of the list.
        injector_->setAuthorizedWindows({kWin, kOther, kFullDesktopWindowID});
        // Lets queued set-up finish before the test body starts changing the fakes from its own
        // thread.
        injector_->drain();
    }
    // Events posted since the last call.
    std::vector<std::string> posted() {
        // The event list is read without a lock, so the drain must come first and no other thread
        // may still be sending.
        injector_->drain();
        auto out = std::move(fakes_->input.events);
        // A moved-from vector has no specified content. Clearing it makes the next call start from
        // empty.
        fakes_->input.events.clear();
        return out;
    }
    std::vector<std::string> lines() {
        // Drains before locking. The debug callback takes the same mutex, so waiting for the
        // injector while holding it could deadlock.
        injector_->drain();
        const std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }
    std::vector<std::uint32_t> notices() {
        injector_->drain();
        const std::lock_guard lock(mutex_);
        return std::exchange(notices_, {});
    }
    void send(const ControlEventMessage& e) { injector_->handleControlEvent(e); }

    // Declared before the injector, which is handed a reference to it, so it is destroyed after
    // the injector.
    RecordingSleeper sleeper_;
    Fakes* fakes_;  // owned by the injector
    std::unique_ptr<InputInjector> injector_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::uint32_t> notices_;
};

// Dispatch

TEST_F(InputInjectorTest, UntrustedDropsEveryEventWithOneLine) {
    // Changed after the injector was built, so the test fails if the permission is read once at
    // construction and kept.
    fakes_->trusted = false;
    send(key(0, true));
    EXPECT_THAT(posted(), IsEmpty());
    EXPECT_THAT(lines(), ElementsAre("Blocked: Accessibility permission required for remote input"));
}

TEST_F(InputInjectorTest, NoWindowIdGoesToTheLastTargetAndNeverResolvedIsWinZero) {
    send(key(0, true, 0, std::nullopt));
    EXPECT_THAT(posted(), IsEmpty());
    EXPECT_THAT(lines(), ElementsAre("Received remote input, but target window not found (win=0)"));
    // Once this press has resolved kWin, the event without an id a few lines down has a target:
    // key 11 arrives as "key 62".
    send(key(0, true));
    send(key(0, false));
    send(key(11, true, 0, std::nullopt));
    EXPECT_THAT(posted(), ElementsAre("key 61 down", "key 61 up", "key 62 down"));
}

TEST_F(InputInjectorTest, VanishedTargetKeepsItsLastFrameAtLayerZero) {
    send(key(0, true));
    EXPECT_THAT(posted(), ElementsAre("key 61 down"));
    // The window disappears between press and release. The release must still be posted, or the
    // key would stay down. Both notices carry kWin because the remembered frame, 400 by 300 on
    // layer 0, still counts as an ordinary window.
    fakes_->server.setWindows({});
    send(key(0, false));
    EXPECT_THAT(posted(), ElementsAre("key 61 up"));
    EXPECT_THAT(notices(), ElementsAre(kWin, kWin));
}

TEST_F(InputInjectorTest, AnotherVanishedWindowDoesNotFallBackToTheLastProcess) {
    send(key(0, true));
    send(key(0, false));
    posted();
    // kOther is shared but missing from the window list, so the line says "not found" and not "not
    // shared". Falling back to kWin here would type into a window the event did not name.
    send(key(0, true, 0, kOther));
    EXPECT_THAT(posted(), IsEmpty());
    EXPECT_THAT(lines(), ElementsAre("Received remote input, but target window not found (win=4194306)"));
}

TEST_F(InputInjectorTest, InteractionNoticeByEventKindAndWindowSize) {
    struct Case {
        std::string type;
        std::optional<std::int32_t> eventType;
        bool notice;
    };
    for (const Case& c : {Case{"mouse", 0, false}, Case{"mouse", 1, true}, Case{"mouse", 2, true}, Case{"mouse", 3, true},
                          Case{"mouse", 4, false}, Case{"mouse", std::nullopt, false}, Case{"scroll", {}, true},
                          Case{"key", {}, true}, Case{"text_commit", {}, true}, Case{"resize_window", {}, false}}) {
        // Carries nothing but type, window and event type, so the notice cannot depend on a key
        // code or text being present.
        ControlEventMessage e;
        e.type = c.type;
        e.window_id = kWin;
        e.event_type = c.eventType;
        send(e);
        EXPECT_EQ(notices(), c.notice ? std::vector<std::uint32_t>{kWin} : std::vector<std::uint32_t>{}) << c.type;
    }
    injector_->drain();
    // The same id is now a window 100 wide on layer 3. The event still gives a notice, but with 0
    // in place of the window's id.
    fakes_->server.setWindows({window(kWin, kPid, {0, 0, 100, 300}, 3)});
    send(key(0, true));
    EXPECT_THAT(notices(), ElementsAre(0u));
}

TEST_F(InputInjectorTest, FullDesktopIsNeverResolvedAndGivesNoNotice) {
    fakes_->server.setWindows({});
    send(key(0, true, 0, kFullDesktopWindowID));
    send(key(0, false, 0, kFullDesktopWindowID));
    EXPECT_THAT(posted(), ElementsAre("key 61 down", "key 61 up"));
    EXPECT_THAT(notices(), IsEmpty());
    EXPECT_THAT(lines(), IsEmpty());
    // The window list was not read even once. With an empty list, any lookup would have ended in a
    // "not found" line.
    EXPECT_EQ(fakes_->server.snapshotCount(), 0);
}

// Authorisation

TEST_F(InputInjectorTest, UnsharedWindowsGetNothingButOneLine) {
    // Replaces the fixture's list rather than adding to it, so kOther and the desktop are both
    // withdrawn. The desktop id is the 2147483392 in the second line.
    injector_->setAuthorizedWindows({kWin});
    send(key(0, true, 0, kOther));
    send(key(0, true, 0, kFullDesktopWindowID));
    EXPECT_THAT(posted(), IsEmpty());
    EXPECT_THAT(lines(), ElementsAre("Input not delivered: window is not shared with this client (win=4194306)",
                                     "Input not delivered: window is not shared with this client (win=2147483392)"));
}

TEST_F(InputInjectorTest, LastTargetLeftOutOfTheTopologyGetsNothing) {
    send(key(0, true));
    send(key(0, false));
    posted();
    // The check applies to the resolved target, not to the id in the message. Neither event below
    // names kWin, yet both lines report 4194305, which is kWin.
    injector_->setAuthorizedWindows({kOther});
    send(key(0, true, 0, std::nullopt));
    send(key(0, true, 0, 0));  // window 0 names the last target too
    EXPECT_THAT(posted(), IsEmpty());
    EXPECT_THAT(lines(), ElementsAre("Input not delivered: window is not shared with this client (win=4194305)",
                                     "Input not delivered: window is not shared with this client (win=4194305)"));
    // An empty list shares nothing. It does not mean "no restriction", so even an event naming
    // kWin is dropped.
    injector_->setAuthorizedWindows({});
    send(key(0, true));
    EXPECT_THAT(posted(), IsEmpty());
}

TEST_F(InputInjectorTest, PasteIntoAnUnsharedWindowIsRefused) {
    injector_->setAuthorizedWindows({kOther});
    // Stays empty until the callback runs, so comparing with false also proves that it was called.
    // The callback writes to this local by reference, and posted() drains before it is read.
    std::optional<bool> result;
    injector_->pasteDroppedFiles(kWin, {"/tmp/a.txt"}, [&](bool injected) { result = injected; });
    EXPECT_THAT(posted(), IsEmpty());
    EXPECT_EQ(result, false);
    EXPECT_THAT(lines(), ElementsAre("Input not delivered: window is not shared with this client (win=4194305)"));
}

TEST_F(InputInjectorTest, CommandTabOnAWindowIsControlTabThere) {
    // Command arrives as Control, keysym ffe3. The two Tab events ask for the same modifier set,
    // so nothing is pressed again, and the last event's set of 0 releases it. No window control
    // call is made, so no other window comes forward.
    send(key(55, true, 8));
    send(key(48, true, 8));
    send(key(48, false, 8));
    send(key(55, false, 0));
    EXPECT_THAT(posted(), ElementsAre("key ffe3 down", "key ff09 down", "key ff09 up", "key ffe3 up"));
    EXPECT_THAT(fakes_->control_.calls(), IsEmpty());
}

TEST_F(InputInjectorTest, PasteDroppedFilesPostsControlVOnce) {
    std::optional<bool> result;
    // Two files still give one Control-V. The log line keeps only the file names, without their
    // folders.
    injector_->pasteDroppedFiles(kWin, {"/tmp/x/a.txt", "/tmp/y/b.png"}, [&](bool injected) { result = injected; });
    EXPECT_THAT(posted(), ElementsAre("key ffe3 down", "key 76 down", "key 76 up", "key ffe3 up"));
    EXPECT_EQ(result, true);
    EXPECT_THAT(lines(), ElementsAre("Pasted dropped file(s): a.txt, b.png"));
}

// Held modifiers

TEST_F(InputInjectorTest, CommandShiftHeldThenShiftWantedReleasesControlOnly) {
    send(key(55, true, 8));
    // 9 is Command plus Shift. Control is already down for Command, so only Shift is pressed.
    send(key(56, true, 9));
    EXPECT_THAT(posted(), ElementsAre("key ffe3 down", "key ffe1 down"));
    // The wanted set shrinks from 9 to 1. Only the difference is posted: Control goes up before
    // the key, and Shift stays down without a second press.
    send(key(0, true, 1));
    EXPECT_THAT(posted(), ElementsAre("key ffe3 up", "key 61 down"));
}

TEST_F(InputInjectorTest, ControlOptionFromNothingPressesSuperThenAlt) {
    // No modifier key event came first. The injector presses what the event's set asks for, and
    // does so before the key itself.
    send(key(0, true, 2 | 4));
    EXPECT_THAT(posted(), ElementsAre("key ffeb down", "key ffe9 down", "key 61 down"));
}

TEST_F(InputInjectorTest, ShiftAUpShiftUpTypesCapitalAOnce) {
    send(key(56, true, 1));
    // Shift is already down from its own key event, so the set of 1 adds no second press. The
    // final event both names Shift and asks for an empty set, and still gives a single release.
    send(key(0, true, 1));
    send(key(0, false, 1));
    send(key(56, false, 0));
    EXPECT_THAT(posted(), ElementsAre("key ffe1 down", "key 61 down", "key 61 up", "key ffe1 up"));
}

TEST_F(InputInjectorTest, HeldForOneProcessAreReleasedBeforeTheNextProcessIsFocused) {
    fakes_->server.setWindows({window(kWin, kPid, {100, 100, 400, 300}), window(kOther, kOtherPid, {600, 100, 400, 300})});
    send(key(56, true, 1));
    send(key(0, true, 1));
    posted();
    // Focus is put on kWin, so the key for the other process's window has to ask for focus. The
    // "activate" call checked below shows that it did.
    fakes_->control_.setFocused(kWin);
    send(key(11, true, 1, kOther));
    injector_->drain();
    // The release of Shift comes first, then B's window is asked to take focus, then Shift again.
    EXPECT_THAT(posted(), ElementsAre("key ffe1 up", "key ffe1 down", "key 62 down"));
    const auto& calls = fakes_->control_.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "activate 0x400002"), calls.end());
}

TEST_F(InputInjectorTest, CommandHeldTabTwiceOnTheDesktopKeepsControlHeld) {
    for (int i = 0; i < 2; ++i) {
        // No event for key 55 comes first, so Control is pressed from the set that Tab carries. It
        // stays down between the two taps and goes up only when an event asks for an empty set.
        send(key(48, true, 8, kFullDesktopWindowID));
        send(key(48, false, 8, kFullDesktopWindowID));
    }
    send(key(55, false, 0, kFullDesktopWindowID));
    EXPECT_THAT(posted(), ElementsAre("key ffe3 down", "key ff09 down", "key ff09 up", "key ff09 down", "key ff09 up",
                                      "key ffe3 up"));
}

// Keys

TEST_F(InputInjectorTest, KeypadKeysByModifiers) {
    send(key(76, true));
    send(key(76, false));
    EXPECT_THAT(posted(), ElementsAre("key ff0d down", "key ff0d up"));
    // With Command, keypad 5 is posted as the plain digit, keysym 35. Without it, as below, it is
    // the keypad's own ffb5. No event asks for an empty set here, yet Control goes up after the
    // key. Command-Tab on the desktop keeps it down instead.
    send(key(87, true, 8));
    send(key(87, false, 8));
    EXPECT_THAT(posted(), ElementsAre("key ffe3 down", "key 35 down", "key 35 up", "key ffe3 up"));
    send(key(87, true));
    send(key(87, false));
    EXPECT_THAT(posted(), ElementsAre("key ffb5 down", "key ffb5 up"));
}

TEST_F(InputInjectorTest, KeyCodesWithoutAKeyAreDroppedWithADebugLineEach) {
    // 70000 lies outside the key table and 52 inside it, but 52 has no keysym. The two cases log
    // different lines.
    send(key(70000, true));
    send(key(52, true));
    EXPECT_THAT(posted(), IsEmpty());
    // The shared logger is flushed first so that both lines are in when the recent entries are
    // read.
    QuorviLogger::shared().flush();
    std::vector<std::string> dropped;
    // Each INPUT entry among these ten has to contain "dropped". Without the word, find() gives
    // npos and substr() throws.
    for (const auto& entry : QuorviLogger::shared().recentEntries(QuorviLogLevel::debug, 10))
        if (entry.category == "INPUT") dropped.push_back(entry.formatted.substr(entry.formatted.find("dropped")));
    EXPECT_THAT(dropped, ElementsAre("dropped key code=70000", "dropped key code=52: no key on this keyboard"));
}

TEST_F(InputInjectorTest, CommandWOnTheOnlyWindowFocusesItAndPostsControlW) {
    // With no second window in the process, Command-W goes to the application as Control-W and the
    // injector does not close the window itself.
    send(key(13, true, 8));
    send(key(13, false, 8));
    EXPECT_THAT(posted(), ElementsAre("key ffe3 down", "key 77 down", "key 77 up", "key ffe3 up"));
}

TEST_F(InputInjectorTest, CommandWWithOtherWindowsAndFailingFocusClosesAndSwallowsTheRelease) {
    // Here kPopup is an ordinary layer 0 window of the same process, which gives the process a
    // second window. It also has the focus, so Control-W could land in it instead of in kWin.
    fakes_->server.setWindows({window(kWin, kPid, {100, 100, 400, 300}), window(kPopup, kPid, {600, 100, 400, 300})});
    fakes_->control_.setFocused(kPopup);
    std::vector<std::uint32_t> closing;
    injector_->setOnBeforeCloseWindow([&](std::uint32_t id) { closing.push_back(id); });
    send(key(13, true, 8));
    send(key(13, false, 8));
    injector_->drain();
    EXPECT_THAT(closing, ElementsAre(kWin));
    const auto& calls = fakes_->control_.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "close 0x400001"), calls.end());
    // The press became a close, so its release must not turn up alone in whichever window has the
    // focus.
    for (const auto& e : posted()) EXPECT_NE(e, "key 77 up");
}

TEST_F(InputInjectorTest, PreciseCloseRunsTheCloseRoutineOnPressOnly) {
    std::vector<std::uint32_t> closing;
    injector_->setOnBeforeCloseWindow([&](std::uint32_t id) { closing.push_back(id); });
    // 264 is 256 plus the Command bit, 8. kWin is the only window, where plain Command-W would
    // post Control-W, so it is the extra 256 that leads to the close. Two events give one entry in
    // the list, so the release does not close again.
    send(key(13, true, 264));
    send(key(13, false, 264));
    injector_->drain();
    EXPECT_THAT(closing, ElementsAre(kWin));
}

TEST_F(InputInjectorTest, EscapeWithTheAppsPopupOpenChangesNoFocus) {
    // The popup belongs to the same process and overlaps kWin. Escape is addressed to kWin, and
    // any request to focus or raise a window would show up in the recorded calls.
    fakes_->server.setWindows({window(kPopup, kPid, {120, 120, 200, 150}, 101), window(kWin, kPid, {100, 100, 400, 300})});
    fakes_->control_.setFocused(kWin);
    send(key(53, true));
    send(key(53, false));
    EXPECT_THAT(posted(), ElementsAre("key ff1b down", "key ff1b up"));
    EXPECT_THAT(fakes_->control_.calls(), IsEmpty());
}

// Text

TEST_F(InputInjectorTest, TextOfSeventeenUnitsIsSixteenAndOne) {
    // Letters a to p fill the first chunk of sixteen and q is left for the second. The log line
    // gives only the count.
    send(text("abcdefghijklmnopq"));
    EXPECT_THAT(posted(), ElementsAre("type 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70", "type 71"));
    EXPECT_THAT(lines(), ElementsAre("Injected text: 17"));
}

TEST_F(InputInjectorTest, APairAtUnitSixteenMovesToTheNextChunk) {
    // Fifteen digits, then U+1F600, which takes two UTF-16 units, the 16th and 17th. Cutting at
    // sixteen would split the pair, so the first chunk ends at fifteen.
    send(text("123456789012345\xF0\x9F\x98\x80"));
    EXPECT_THAT(posted(), ElementsAre("type 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35", "type 101f600"));
}

TEST_F(InputInjectorTest, CharactersByLatin1OrUnicodeKeysym) {
    // Code points up to ff are their own keysym, as fc is for ü. Higher ones have 1000000 hex
    // added, so U+20AC becomes 10020ac. The literal is split before "e" because the hex escape
    // would otherwise take the letter as another digit.
    send(text("G\xC3\xBC\xC3\x9F" "e \xE4\xBD\xA0\xE2\x82\xAC"));
    EXPECT_THAT(posted(), ElementsAre("type 47 fc df 65 20 1004f60 10020ac"));
}

TEST_F(InputInjectorTest, EmptyTextTypesNothingAndTheLogNeverHasTheText) {
    send(text(""));
    EXPECT_THAT(posted(), IsEmpty());
    // What is typed may be a password, so the text must not appear in any debug line.
    send(text("secret"));
    posted();
    for (const auto& l : lines()) EXPECT_EQ(l.find("secret"), std::string::npos);
}

// Events, settings and callbacks from four threads at once: every event is handled once, in
// each thread's order (run under ThreadSanitizer in the sanitizer build).
TEST_F(InputInjectorTest, FourThreadsOfMixedEvents) {
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop changes it while earlier threads are
    // running.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) {
                // Over 200 rounds each of the five cases comes up 40 times per thread, whatever
                // the offset t. That gives the fixed totals of 4 * 40 below.
                switch ((i + t) % 5) {
                    case 0: send(key(0, true)); send(key(0, false)); break;
                    case 1: send(text("x")); break;
                    case 2: injector_->setSilentMode(i % 2 == 0); break;
                    // This list leaves out the desktop, so Shift events from the default case can
                    // be refused after it. How many get through differs from run to run, and the
                    // last check compares presses with releases instead of with a number.
                    case 3: injector_->setContentInset(kWin, i, t); injector_->setAuthorizedWindows({kWin, kOther}); break;
                    default: send(key(56, i % 2 == 0, 1, kFullDesktopWindowID)); break;
                }
            }
        });
    // Joined before posted(), which reads the event list without a lock.
    for (auto& th : threads) th.join();
    send(key(56, false, 0, kFullDesktopWindowID));
    const auto events = posted();
    EXPECT_EQ(std::count(events.begin(), events.end(), "key 61 down"), 4 * 40);
    EXPECT_EQ(std::count(events.begin(), events.end(), "type 78"), 4 * 40);
    // Whatever was held at the end was let go.
    EXPECT_EQ(std::count(events.begin(), events.end(), "key ffe1 down"), std::count(events.begin(), events.end(), "key ffe1 up"));
}

// A client flooding the host while the injector is busy: what waits stays bounded, and the
// injector goes on once it is free.
TEST_F(InputInjectorTest, AFloodWhileBusyKeepsABoundedBacklog) {
    sleeper_.hold();
    send(key(9, true, 8));  // ⌘V pauses before it is posted
    // Half of the 20000 events are presses. Without a limit, 10000 of them would come out after
    // letGo().
    for (int i = 0; i < 20000; ++i) send(key(0, i % 2 == 0));
    sleeper_.letGo();
    const auto events = posted();
    const auto presses = std::count(events.begin(), events.end(), "key 61 down");
    // Presses and releases alternate, so a full backlog holds at most half presses, with one more
    // allowed for.
    EXPECT_LE(presses, InputInjector::kMaxPendingEvents / 2 + 1);
    EXPECT_GE(presses, 1);
    send(key(36, true));
    EXPECT_THAT(posted(), ElementsAre("key ff0d down"));
}

TEST_F(InputInjectorTest, MalformedAndOversizedTextIsTypedInBoundedChunks) {
    // Two bytes that cannot occur in UTF-8, a stray continuation byte and a sequence cut short
    // after two of three bytes are all skipped. Only "bc" is typed, and no replacement character
    // appears.
    send(text(std::string("\xff\xfe\x80", 3) + "bc" + std::string("\xe4\xbd", 2)));
    EXPECT_THAT(posted(), ElementsAre("type 62 63"));
    send(text(std::string(100000, 'k')));
    const auto chunks = posted();
    // 100000 divides evenly by 16, giving 6250 full chunks with no shorter one at the end.
    EXPECT_EQ(chunks.size(), 100000u / 16);
    // Each "k" adds a space and two hex digits, so a full chunk is 4 + 48 = 52 characters long.
    for (const auto& c : chunks) EXPECT_EQ(c.size(), std::string("type").size() + 16 * 3);
}

TEST(VirtualKeyTable, BothWaysForEveryKey) {
    int keys = 0;
    for (std::uint32_t vk = 0; vk < 128; ++vk)
        if (const auto ks = keysymForVirtualKey(vk)) {
            ++keys;
            // Two keys with the same keysym would fail here, since the way back can give only one
            // of them. Keys 36 and 76 both post ff0d in the tests above, so the table itself must
            // keep them apart.
            EXPECT_EQ(virtualKeyForKeysym(*ks), vk) << vk;
        }
    // Without a lower bound, an empty table would pass the loop.
    EXPECT_GE(keys, 110);
    EXPECT_EQ(keysymForVirtualKey(55), 0xffe3u);  // Command is Control
    EXPECT_EQ(keysymForVirtualKey(59), 0xffebu);  // Control is Super
    EXPECT_EQ(keysymForVirtualKey(58), 0xffe9u);
    EXPECT_EQ(keysymForVirtualKey(93), 0xa5u);  // JIS yen
    EXPECT_FALSE(keysymForVirtualKey(52));
    EXPECT_EQ(keysymForCodePoint(U'\u00fc'), 0xfcu);
    EXPECT_EQ(keysymForCodePoint(U'\u0141'), 0x1000141u);
    // Zero means that there is no keysym for the character.
    EXPECT_EQ(keysymForCodePoint(U'\n'), 0u);
}

}  // namespace
}  // namespace quorvi::app::input
