// The full desktop's shortcut capture on Qt's offscreen platform: the real proxy window for the
// full desktop, its keyboard grab a recording one (the offscreen platform has no keyboard to
// grab), keys as the X server would give them, every key the window sends on a recording sink.
#include "app/presentation/ProxyWindowController.hpp"

#include "app/client/video/FastVideoRouter.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/proxy_windows/RecordingInputSink.hpp"
#include "tests/app/proxy_windows/XKeys.hpp"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quorvi::app {
namespace {

// Capture depends on this id: the same controller synced with id 7 gets none.
constexpr std::uint32_t kFullDesktop = 0x7fffff00;

using namespace xkeys;

// Window, view, settings file and router are real; the sink, the grab and the log record. The
// window's environment points at the members above it, so window is declared last and goes first.
class FullDesktopShortcutCaptureTest : public ::testing::Test {
protected:
    // Process id and test name keep tests running at the same time out of one another's files. A
    // folder left by an earlier process with the same id is removed first, so that a test starts
    // with no stored choice.
    FullDesktopShortcutCaptureTest() {
        folder = std::filesystem::temp_directory_path() /
                 ("quorvi-capture-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        settings = std::make_unique<ProxySettingsFile>(folder / "proxy-settings.json");
    }
    ~FullDesktopShortcutCaptureTest() override {
        // The window holds a plain pointer to the settings and sends its last key releases to the
        // sink, so it goes before anything it uses.
        window.reset();
        std::filesystem::remove_all(folder);
    }

    void make() {
        ProxyWindowApi::Creation creation;
        creation.bridge = &sink;
        creation.renderer = router->renderer(kFullDesktop);
        creation.title = "Desk";
        creation.origin = PointRect{.x = 220, .y = 200};
        window = std::make_unique<ProxyWindowController>(
            ProxyWindowController::Environment{.steady = SteadyClock::system(),
                                               .timers = timers,
                                               .mainThread = mainThread,
                                               .settings = settings.get(),
                                               .inputLog = [this](std::string_view line) { log.emplace_back(line); },
                                               .keyboardGrab =
                                                   [this](bool grab) {
                                                       // Only taking the keyboard can be refused; giving it
                                                       // back succeeds. A refusal leaves grabbed as it was.
                                                       if (grab && refuseGrab) return false;
                                                       grabbed = grab;
                                                       return true;
                                                   }},
            std::move(creation));
    }
    // The full desktop's first picture: the window shows and takes the keys.
    void showFullDesktop() {
        make();
        window->syncRemoteFrameSize(kFullDesktop, 1600, 1000);
        QApplication::setActiveWindow(window->widget());
        // A failed ASSERT returns from this helper but not from the test that called it, so the
        // test's own checks would still run.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->widget()));
        window->view().setFocus();
    }
    // Key code and keysym travel in the event's native fields, as they would from X. sendEvent
    // delivers at once, so the sink can be read right after it without running the event loop.
    void send(QEvent::Type type, const XKey& key, Qt::KeyboardModifiers mods, bool repeat = false) {
        QKeyEvent event(type, key.qtKey, mods, key.keycode, key.keysym, 0, QString(), repeat);
        QCoreApplication::sendEvent(&window->view(), &event);
    }
    // As the toolkit delivers a key: its shortcut check first, then the press.
    void press(const XKey& key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false) {
        send(QEvent::ShortcutOverride, key, mods, repeat);
        send(QEvent::KeyPress, key, mods, repeat);
    }
    // Through the toolkit's shortcuts, as a user's Ctrl+Q.
    int quitsOfCtrlQ() {
        // Returns 0 when the window keeps Ctrl+Q for the host and 1 when the menu action gets it.
        QAction quit;
        quit.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        int quits = 0;
        QObject::connect(&quit, &QAction::triggered, [&] { ++quits; });
        window->widget()->addAction(&quit);
        QTest::keyClick(&window->view(), Qt::Key_Q, Qt::ControlModifier);
        window->widget()->removeAction(&quit);
        return quits;
    }
    void release(const XKey& key, Qt::KeyboardModifiers mods = Qt::NoModifier) { send(QEvent::KeyRelease, key, mods); }
    // The press and release expected for one key, both with the same modifiers. The expected
    // values add up from Shift 1, Super 2 and Ctrl 8, so Ctrl+Shift gives 9.
    std::vector<Key> downUp(std::uint32_t code, std::uint32_t mods) {
        return {{kFullDesktop, code, true, false, mods}, {kFullDesktop, code, false, false, mods}};
    }
    // The pointer is null while capture is switched off and for an application window, so call
    // this just where a capture exists.
    const FullDesktopShortcutCapture& capture() const { return *window->systemShortcutCapture(); }

    std::filesystem::path folder;
    std::unique_ptr<ProxySettingsFile> settings;
    ManualTimers timers;
    ManualExecutor mainThread;
    std::shared_ptr<video::FastVideoRouter> router =
        video::FastVideoRouter::create(SteadyClock::system(), WallClock::system());
    RecordingSink sink;
    std::vector<std::string> log;
    bool grabbed = false;
    bool refuseGrab = false;
    std::unique_ptr<ProxyWindowController> window;
};

TEST_F(FullDesktopShortcutCaptureTest, AMissingChoiceCapturesAndTheKeyWindowHoldsTheGrab) {
    showFullDesktop();
    EXPECT_TRUE(window->isSystemShortcutCaptureEnabled());
    ASSERT_NE(window->systemShortcutCapture(), nullptr);
    EXPECT_TRUE(capture().isRunning());
    EXPECT_TRUE(grabbed);
    // The list is compared whole, so a second start while the window is shown would fail here.
    EXPECT_EQ(log, (std::vector<std::string>{"FullDesktopSystemShortcutTap started"}));
}

TEST_F(FullDesktopShortcutCaptureTest, CtrlTabTwiceWithCtrlHeldEndsWithOneCommandRelease) {
    showFullDesktop();
    for (int i = 0; i < 2; ++i) {
        press(kTab, Qt::ControlModifier);
        release(kTab, Qt::ControlModifier);
    }
    // X reports the modifiers from before the event, so Ctrl's own release still carries Ctrl.
    // What goes to the host has modifiers 0.
    release(kControl, Qt::ControlModifier);
    // Five events in all: down and up for each Tab, then one release of key 55. Releasing Tab
    // alone must not send that last one, or the host would see the chord end between the two Tabs.
    auto expected = downUp(48, 8);
    const auto second = downUp(48, 8);
    expected.insert(expected.end(), second.begin(), second.end());
    expected.push_back({kFullDesktop, 55, false, false, 0});
    EXPECT_EQ(sink.keys, expected);
    EXPECT_TRUE(window->view().activeSentKeys().empty());
}

TEST_F(FullDesktopShortcutCaptureTest, CtrlQGoesToTheHostNotToTheMenu) {
    showFullDesktop();
    // The action exists and would trigger, so 0 shows that the capture claimed the key before the
    // toolkit's shortcuts did.
    EXPECT_EQ(quitsOfCtrlQ(), 0);
    EXPECT_EQ(sink.keys, downUp(12, 8));
}

TEST_F(FullDesktopShortcutCaptureTest, WhatIsNotCapturedTakesTheViewsWay) {
    showFullDesktop();
    press(kW, Qt::ControlModifier);  // the remote window's close
    release(kW, Qt::ControlModifier);
    EXPECT_EQ(sink.keys, downUp(13, 8));
    sink.keys.clear();
    press(k4, Qt::ControlModifier);
    // Both ways put the same kind of events on the sink. What tells them apart is the view's list
    // of held keys, which a captured key doesn't enter; hence the checks while a key is down.
    EXPECT_EQ(window->view().activeSentKeys().size(), 1U);
    release(k4, Qt::ControlModifier);
    press(kDollar, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(window->view().activeSentKeys().empty()) << "captured, not the view's";
    release(kDollar, Qt::ControlModifier | Qt::ShiftModifier);
    press(kUp, Qt::MetaModifier);
    release(kUp, Qt::MetaModifier);
    press(kUp, Qt::MetaModifier | Qt::ControlModifier);
    EXPECT_EQ(window->view().activeSentKeys().size(), 1U) << "Ctrl+Super+Up is the view's";
    release(kUp, Qt::MetaModifier | Qt::ControlModifier);
    auto expected = downUp(21, 8);
    for (const auto& pair : {downUp(21, 9), downUp(126, 2), downUp(126, 10)})
        expected.insert(expected.end(), pair.begin(), pair.end());
    EXPECT_EQ(sink.keys, expected);
}

TEST_F(FullDesktopShortcutCaptureTest, LosingTheKeysReleasesTheHeldChordsAndTheGrabAndBecomingKeyTakesItAgain) {
    showFullDesktop();
    press(kDollar, Qt::ControlModifier | Qt::ShiftModifier);
    press(kTab, Qt::ControlModifier);
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(grabbed);
    EXPECT_TRUE(capture().isRunning()) << "the bars keep showing it on";
    // Two presses, then a release for 21, one for 48 and the closing one for 55. The last must be
    // 55; the order of the other two is left open.
    ASSERT_EQ(sink.keys.size(), 5U);
    EXPECT_EQ(sink.keys.back(), (Key{kFullDesktop, 55, false, false, 0}));
    EXPECT_EQ(std::count(sink.keys.begin(), sink.keys.end(), Key{kFullDesktop, 21, false, false, 9}), 1);
    EXPECT_EQ(std::count(sink.keys.begin(), sink.keys.end(), Key{kFullDesktop, 48, false, false, 8}), 1);
    // Another application's keys are not the full desktop's.
    sink.keys.clear();
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier, 23, 0xff09, 0);
    QCoreApplication::sendEvent(&other, &tab);
    EXPECT_TRUE(sink.keys.empty());

    // Becoming active again is enough to take the grab back; nobody switches the capture on a
    // second time.
    QApplication::setActiveWindow(window->widget());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->widget()));
    EXPECT_TRUE(grabbed);
}

TEST_F(FullDesktopShortcutCaptureTest, SwitchingOffReleasesEveryHeldKeyThenTheGrabAndKeepsTheChoice) {
    showFullDesktop();
    press(kDollar, Qt::ControlModifier | Qt::ShiftModifier);
    window->toggleSystemShortcutCapture();
    // The held chord is released with the modifiers it was pressed with. No release of key 55
    // follows, unlike after Ctrl+Tab.
    EXPECT_EQ(sink.keys, downUp(21, 9));
    EXPECT_FALSE(grabbed);
    EXPECT_EQ(window->systemShortcutCapture(), nullptr);
    EXPECT_EQ(settings->get(ProxySettingsFile::kFullDesktopCaptureSystemShortcuts), false);
    EXPECT_EQ(log.back(), "FullDesktopSystemShortcutTap stopped");
    sink.keys.clear();
    EXPECT_EQ(quitsOfCtrlQ(), 1) << "the menu's again";
    // Releases may still arrive from the click, but no press may reach the host once the menu owns
    // the shortcut.
    EXPECT_TRUE(std::none_of(sink.keys.begin(), sink.keys.end(), [](const Key& k) { return k.isDown; }));
    window->toggleSystemShortcutCapture();
    EXPECT_TRUE(grabbed);
    EXPECT_EQ(settings->get(ProxySettingsFile::kFullDesktopCaptureSystemShortcuts), true);
}

TEST_F(FullDesktopShortcutCaptureTest, AChoiceOffIsKeptForTheNextWindow) {
    // Stored before the window is made, as a previous window would have left it.
    settings->set(ProxySettingsFile::kFullDesktopCaptureSystemShortcuts, false);
    showFullDesktop();
    EXPECT_FALSE(window->isSystemShortcutCaptureEnabled());
    EXPECT_EQ(window->systemShortcutCapture(), nullptr);
    EXPECT_FALSE(grabbed);
}

TEST_F(FullDesktopShortcutCaptureTest, ARefusedGrabIsAFailedStartAndTheChoiceStays) {
    refuseGrab = true;
    showFullDesktop();
    // A failed start still leaves a capture object that isn't running, whereas a capture switched
    // off gives null. The user's choice stays on in spite of the refusal.
    ASSERT_NE(window->systemShortcutCapture(), nullptr);
    EXPECT_FALSE(capture().isRunning());
    EXPECT_TRUE(window->isSystemShortcutCaptureEnabled());
    press(kTab, Qt::ControlModifier);
    EXPECT_EQ(window->view().activeSentKeys().size(), 1U) << "the view's way";
}

TEST_F(FullDesktopShortcutCaptureTest, AnApplicationWindowNeverCaptures) {
    make();
    window->syncRemoteFrameSize(7, 1600, 1000);
    QApplication::setActiveWindow(window->widget());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->widget()));
    EXPECT_EQ(window->systemShortcutCapture(), nullptr);
    EXPECT_FALSE(grabbed);
    window->toggleSystemShortcutCapture();
    // With no stored choice the answer is on, and it is still on after the toggle, so toggling in
    // an application window changes nothing.
    EXPECT_TRUE(window->isSystemShortcutCaptureEnabled());
}

TEST_F(FullDesktopShortcutCaptureTest, ClosingOrDestroyingTheWindowFreesTheKeyboard) {
    showFullDesktop();
    press(kDollar, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(grabbed);
    // Destroying the window with a chord held must send its release first, or the key would stay
    // down on the host.
    window.reset();
    EXPECT_FALSE(grabbed);
    EXPECT_EQ(sink.keys, downUp(21, 9));

    sink.keys.clear();
    showFullDesktop();
    ASSERT_TRUE(grabbed);
    // Ctrl+Tab this time, so that the close also has to send the closing release of key 55.
    press(kTab, Qt::ControlModifier);
    window->closeProgrammatically();
    EXPECT_FALSE(grabbed);
    EXPECT_EQ(sink.keys.back(), (Key{kFullDesktop, 55, false, false, 0}));
}

}  // namespace
}  // namespace quorvi::app
