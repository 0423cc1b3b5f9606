// The interactive view's keyboard on Qt's offscreen platform: key events as the X server would
// give them (keycode and keysym), input-method events, and every key and text the view sends to
// a recording input sink.
#include "app/presentation/ProxyInteractiveView.hpp"

#include "app/support/ManualTimers.hpp"
#include "tests/app/proxy_windows/RecordingInputSink.hpp"
#include "tests/app/proxy_windows/XKeys.hpp"

#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::app {
namespace {

using namespace xkeys;

// Key events go straight to the view unless a test names another receiver. Recorded keys read
// window, key code, down, repeat and modifiers, where the modifiers add up from 1 for Shift, 2 for
// Super and 8 for Ctrl.
class ProxyInteractiveViewKeysTest : public ::testing::Test {
protected:
    ProxyInteractiveViewKeysTest() {
        view.resize(1000, 500);
        view.remoteWindowID = 7;
    }

    void press(const XKey& key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false,
               QObject* to = nullptr) {
        send(QEvent::KeyPress, key, mods, repeat, to);
    }
    void release(const XKey& key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false,
                 QObject* to = nullptr) {
        send(QEvent::KeyRelease, key, mods, repeat, to);
    }
    // The native keycode and keysym travel with the Qt key, so the view can use any of the three.
    // Shift changes the text to upper case as the real keyboard would.
    void send(QEvent::Type type, const XKey& key, Qt::KeyboardModifiers mods, bool repeat, QObject* to) {
        QString text = QString::fromUtf8(key.text);
        if (mods & Qt::ShiftModifier) text = text.toUpper();
        QKeyEvent event(type, key.qtKey, mods, key.keycode, key.keysym, 0, text, repeat);
        QCoreApplication::sendEvent(to != nullptr ? to : &view, &event);
    }
    // An empty preedit ends the composition; with a commit string it also delivers the text.
    void compose(const QString& preedit, const QString& commit = {}) {
        QInputMethodEvent event(preedit, {});
        if (!commit.isEmpty()) event.setCommitString(commit);
        QCoreApplication::sendEvent(&view, &event);
    }
    std::vector<Key> downUp(std::uint32_t code, std::uint32_t mods, std::uint32_t window = 7) {
        return {{window, code, true, false, mods}, {window, code, false, false, mods}};
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& [window, text] : sink.texts) out.push_back(text);
        return out;
    }

    ManualTimers timers;
    RecordingSink sink;
    ProxyInteractiveView view{timers, timers, &sink, nullptr, {}};
};

// A plain letter goes out once as text on its press, and its release sends nothing, so the remote
// side never sees a key held.
TEST_F(ProxyInteractiveViewKeysTest, LettersAreTextNotKeys) {
    press(kA);
    release(kA);
    press(kA, Qt::ShiftModifier);
    release(kA, Qt::ShiftModifier);
    EXPECT_EQ(texts(), (std::vector<std::string>{"a", "A"}));
    EXPECT_TRUE(sink.keys.empty());
    EXPECT_EQ(sink.texts[0].first, 7U);
}

// Each preedit replaces the one before, so the length is 3 after the third and not 6.
TEST_F(ProxyInteractiveViewKeysTest, ACompositionSendsNothingUntilItCommitsThenOneText) {
    EXPECT_FALSE(view.hasMarkedText());
    compose("n");
    compose("ni");
    compose("nih");
    EXPECT_EQ(view.markedTextLength(), 3);
    EXPECT_TRUE(sink.texts.empty());
    compose("", "你好");
    EXPECT_EQ(texts(), (std::vector<std::string>{"你好"}));
    EXPECT_FALSE(view.hasMarkedText());
    EXPECT_TRUE(sink.keys.empty());
}

// The held key must come up on the host whichever way its end is noticed, and just once. A key
// left down there would go on acting on the remote window.
TEST_F(ProxyInteractiveViewKeysTest, CtrlAGoesUpThroughTheViewTheMonitorOrTheReleaseOfCtrl) {
    press(kA, Qt::ControlModifier);
    release(kA, Qt::ControlModifier);
    EXPECT_EQ(sink.keys, downUp(0, 8));
    sink.keys.clear();

    // The release reaching another widget of the window: the monitor.
    press(kA, Qt::ControlModifier);
    // The release goes to a child widget and never reaches the view's own handler.
    release(kA, Qt::ControlModifier, false, &view.hoverBar());
    EXPECT_EQ(sink.keys, downUp(0, 8));
    sink.keys.clear();

    press(kA, Qt::ControlModifier);
    // Letting go of Ctrl releases the A it was held with, so the late release of A finds no entry
    // and is dropped.
    release(kControl, Qt::ControlModifier);
    release(kA);  // now a text key's release: nothing
    EXPECT_EQ(sink.keys, downUp(0, 8));
    EXPECT_TRUE(view.activeSentKeys().empty());
    EXPECT_TRUE(sink.texts.empty());
}

// When C comes up, Ctrl is no longer held. The up event still carries 8, taken from the press, so
// that down and up match on the host.
TEST_F(ProxyInteractiveViewKeysTest, CtrlLetGoBeforeCReleasesCWithTheModifiersItWentDownWith) {
    press(kC, Qt::ControlModifier);
    release(kControl, Qt::ControlModifier);
    release(kC);
    EXPECT_EQ(sink.keys, downUp(8, 8));
}

// The hook runs first so that the host's clipboard can be brought up to date before it sees the
// paste. It runs for the repeat too, when one key is already recorded.
TEST_F(ProxyInteractiveViewKeysTest, CtrlVTellsThePasteHookBeforeTheKeyGoesDown) {
    std::vector<std::string> order;
    view.onBeforePasteShortcut = [&] { order.push_back("paste hook after " + std::to_string(sink.keys.size())); };
    press(kV, Qt::ControlModifier);
    press(kV, Qt::ControlModifier, true);
    release(kV, Qt::ControlModifier);
    EXPECT_EQ(order, (std::vector<std::string>{"paste hook after 0", "paste hook after 1"}));
    ASSERT_EQ(sink.keys.size(), 3U);
    EXPECT_EQ(sink.keys[0], (Key{7, 9, true, false, 8}));
}

// With Ctrl the keypad 5 takes the main row's code 23, while alone it is text. Keypad Enter is a
// key in both cases, with Return's code 36.
TEST_F(ProxyInteractiveViewKeysTest, TheKeypadInAChordIsTheMainRowAloneItTypesAndEnterIsReturn) {
    press(kKeypad5, Qt::ControlModifier | Qt::KeypadModifier);
    release(kKeypad5, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(sink.keys, downUp(23, 8));
    sink.keys.clear();
    press(kKeypad5, Qt::KeypadModifier);
    release(kKeypad5, Qt::KeypadModifier);
    EXPECT_EQ(texts(), (std::vector<std::string>{"5"}));
    EXPECT_TRUE(sink.keys.empty());
    press(kKeypadEnter, Qt::KeypadModifier);
    release(kKeypadEnter, Qt::KeypadModifier);
    press(kKeypadEnter, Qt::ControlModifier | Qt::KeypadModifier);
    release(kKeypadEnter, Qt::ControlModifier | Qt::KeypadModifier);
    auto expected = downUp(36, 0);
    const auto withCtrl = downUp(36, 8);
    expected.insert(expected.end(), withCtrl.begin(), withCtrl.end());
    EXPECT_EQ(sink.keys, expected);
}

// While composing, these keys choose and confirm candidates, so passing them on would move the
// remote cursor as well. After the commit the same keys go out as usual.
TEST_F(ProxyInteractiveViewKeysTest, ReturnAndArrowsAreTheInputMethodsWhileItComposesElseKeys) {
    compose("abc");
    for (const XKey* key : {&kReturn, &kLeft, &kUp, &kRight, &kDown}) {
        press(*key);
        release(*key);
    }
    EXPECT_TRUE(sink.keys.empty());
    EXPECT_TRUE(sink.texts.empty());
    compose("", "abc");
    std::vector<Key> expected;
    for (const auto& [key, code] : {std::pair{&kReturn, 36U}, {&kLeft, 123U}, {&kRight, 124U}, {&kDown, 125U},
                                    {&kUp, 126U}}) {
        press(*key);
        release(*key);
        const auto pair = downUp(code, 0);
        expected.insert(expected.end(), pair.begin(), pair.end());
    }
    EXPECT_EQ(sink.keys, expected);
    EXPECT_EQ(texts(), (std::vector<std::string>{"abc"}));
}

// The local action would close the proxy window if Qt's shortcut handling got the chord first, so
// the view has to claim it before that.
TEST_F(ProxyInteractiveViewKeysTest, CtrlWClosesTheRemoteWindowNotTheLocalOne) {
    QAction close;
    close.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    int closes = 0;
    QObject::connect(&close, &QAction::triggered, [&] { ++closes; });
    view.addAction(&close);
    view.show();
    // Shortcuts only fire in the active window. Without this step the action could not trigger at
    // all and a count of zero would prove nothing.
    QApplication::setActiveWindow(&view);
    view.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    // Unlike press(), which delivers the event directly, this goes through Qt's shortcut handling.
    QTest::keyClick(&view, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(sink.keys, downUp(13, 8));
    sink.keys.clear();
    press(kW, Qt::ControlModifier | Qt::ShiftModifier);
    release(kW, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(sink.keys, downUp(13, 9));
    EXPECT_TRUE(view.isVisible());
    EXPECT_TRUE(view.activeSentKeys().empty());
}

// X reports a held key as pairs of release and press marked as repeats. The repeated release is
// dropped and the repeated press goes out as a down with the repeat flag, so the host sees one
// long press.
TEST_F(ProxyInteractiveViewKeysTest, AHeldTabRepeatsAsDownsWithOneEntryAndOneRelease) {
    press(kTab);
    for (int i = 0; i < 2; ++i) {
        release(kTab, Qt::NoModifier, true);
        press(kTab, Qt::NoModifier, true);
        EXPECT_EQ(view.activeSentKeys().size(), 1U);
    }
    release(kTab);
    EXPECT_EQ(sink.keys, (std::vector<Key>{{7, 48, true, false, 0}, {7, 48, true, true, 0}, {7, 48, true, true, 0},
                                           {7, 48, false, false, 0}}));
}

TEST_F(ProxyInteractiveViewKeysTest, SuperIsControlAndItsChordsAreKeys) {
    press(kA, Qt::MetaModifier);
    release(kA, Qt::MetaModifier);
    EXPECT_EQ(sink.keys, downUp(0, 2));
    EXPECT_TRUE(sink.texts.empty());
}

// The modifiers belong to the entry of a held key. A press with others first ends the old chord
// with its 8 and then starts the new one with 9, so no down is left without its up.
TEST_F(ProxyInteractiveViewKeysTest, TheSameKeyAsAnotherChordGoesUpBeforeItGoesDownAgain) {
    press(kA, Qt::ControlModifier);
    press(kA, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(sink.keys, (std::vector<Key>{{7, 0, true, false, 8}, {7, 0, false, false, 8}, {7, 0, true, false, 9}}));
}

// After the focus is gone the releases go to another window, so the view sends them all at once,
// each with the modifiers of its press.
TEST_F(ProxyInteractiveViewKeysTest, LosingTheFocusReleasesEveryHeldKey) {
    press(kLeft);
    press(kA, Qt::ControlModifier);
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(&view, &out);
    ASSERT_EQ(sink.keys.size(), 4U);
    // Counted rather than compared as a list, because the order of the releases is not promised.
    EXPECT_EQ(std::count(sink.keys.begin(), sink.keys.end(), Key{7, 123, false, false, 0}), 1);
    EXPECT_EQ(std::count(sink.keys.begin(), sink.keys.end(), Key{7, 0, false, false, 8}), 1);
    release(kLeft);  // the host has it already
    release(kA, Qt::ControlModifier);
    EXPECT_EQ(sink.keys.size(), 4U);
    EXPECT_TRUE(view.activeSentKeys().empty());
}

// Modifiers travel only inside the events of other keys.
TEST_F(ProxyInteractiveViewKeysTest, ModifierKeysAloneSendNothing) {
    press(kControl, Qt::ControlModifier);
    release(kControl);
    press(kShift, Qt::ShiftModifier);
    release(kShift);
    EXPECT_TRUE(sink.keys.empty());
    EXPECT_TRUE(sink.texts.empty());
}

// The remote cursor's place is not known here, so the last click stands in for it. The rectangle
// is 18 high and stops 8 above the bottom: a click at 495 gives 500 - 18 - 8 = 474.
TEST_F(ProxyInteractiveViewKeysTest, TheCandidatesOpenUnderTheLastClick) {
    const auto click = [&](QPointF at) {
        QMouseEvent event(QEvent::MouseButtonPress, at, view.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    };
    // As the input method asks it.
    const auto query = [&](Qt::InputMethodQuery what) {
        QInputMethodQueryEvent event(what);
        QCoreApplication::sendEvent(&view, &event);
        return event.value(what);
    };
    click({300, 200});
    EXPECT_EQ(query(Qt::ImCursorRectangle).toRect(), QRect(300, 200, 1, 18));
    click({40, 495});
    EXPECT_EQ(query(Qt::ImCursorRectangle).toRect(), QRect(40, 474, 1, 18));
    EXPECT_TRUE(query(Qt::ImEnabled).toBool());
    EXPECT_TRUE(view.testAttribute(Qt::WA_InputMethodEnabled));
}

// Escape arrives with a control character as its text, which must not be typed on the host. Insert
// brings no text and is sent neither as text nor as a key.
TEST_F(ProxyInteractiveViewKeysTest, ControlCharactersAreNeverText) {
    const XKey escape{Qt::Key_Escape, 9, 0xff1b, "\x1b"};
    compose("x");
    press(escape);  // the input method's while composing
    compose("");
    const XKey insert{Qt::Key_Insert, 118, 0xff63, ""};
    press(insert);
    EXPECT_TRUE(sink.texts.empty());
    EXPECT_TRUE(sink.keys.empty());
}

}  // namespace
}  // namespace quorvi::app
