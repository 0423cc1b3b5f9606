// XTEST input on the test's display: pointer motion, warps and buttons as the server sees them, and
// keysyms off the keymap on spare keycodes, held while down and emptied a second after their last
// use, or once a focused client that lags behind its queue has taken the keys in (the keymap read
// back with xmodmap).
#include "app/platform/linux/X11InputInjection.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/x11platform/XRig.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb_keysyms.h>

#include <cstring>

namespace quorvi::app::platform {
namespace {

using xtest::sh;
using xtest::waitFor;

// Pauses move the manual clock, so a wait for a spare key costs no real time.
class ClockSleeper final : public Sleeper {
public:
    explicit ClockSleeper(ManualTimers& timers) : timers_(timers) {}
    void sleepFor(Duration d) override { timers_.advance(d); }

private:
    ManualTimers& timers_;
};

// A focused client that takes pings and gets to its queue only when told. Like a toolkit, it reads
// the keymap when it comes to a MappingNotify and looks the keys behind it up in what it read.
class LateReader {
public:
    LateReader() : conn_(XConnection::open()) {
        xcb_connection_t* c = conn_->get();
        window_ = xcb_generate_id(c);
        const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, conn_->root(), 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        const xcb_atom_t protocols[] = {conn_->atom("_NET_WM_PING")};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, conn_->atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1,
                            protocols);
        xcb_map_window(c, window_);
        xcb_flush(c);
        symbols_ = xcb_key_symbols_alloc(c);
        // Takes in the keymap as it is now; a MappingNotify asks for it anew.
        xcb_key_symbols_get_keysym(symbols_, xcb_get_setup(c)->min_keycode, 0);
    }
    ~LateReader() { xcb_key_symbols_free(symbols_); }
    LateReader(const LateReader&) = delete;
    LateReader& operator=(const LateReader&) = delete;

    bool focus() {
        xcb_connection_t* c = conn_->get();
        return waitFor([&] {
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
            auto reply = xreply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            return reply && reply->focus == window_;
        });
    }
    // Takes in all it has been sent: the keysyms of the key presses; pings are answered.
    std::vector<xcb_keysym_t> readQueue() {
        xcb_connection_t* c = conn_->get();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::vector<xcb_keysym_t> pressed;
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            switch (ev->response_type & 0x7f) {
            case XCB_MAPPING_NOTIFY:
                xcb_refresh_keyboard_mapping(symbols_, reinterpret_cast<xcb_mapping_notify_event_t*>(ev));
                break;
            case XCB_KEY_PRESS:
                pressed.push_back(
                    xcb_key_symbols_get_keysym(symbols_, reinterpret_cast<xcb_key_press_event_t*>(ev)->detail, 0));
                break;
            case XCB_CLIENT_MESSAGE: {
                auto answer = *reinterpret_cast<xcb_client_message_event_t*>(ev);
                answer.window = conn_->root();
                xcb_send_event(c, 0, conn_->root(),
                               XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                               reinterpret_cast<const char*>(&answer));
                break;
            }
            default:
                break;
            }
            std::free(ev);
        }
        xcb_flush(c);
        return pressed;
    }

private:
    std::unique_ptr<XConnection> conn_;
    xcb_window_t window_ = 0;
    xcb_key_symbols_t* symbols_ = nullptr;
};

class X11InputInjectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        conn_ = XConnection::open();
        ASSERT_TRUE(conn_) << "no X server at DISPLAY";
        ASSERT_TRUE(conn_->extensions().xtest);
        injection_ = std::make_unique<X11InputInjection>(*conn_, timers_, sleeper_);
    }
    std::uint16_t pointerMask() {
        auto reply = xreply(xcb_query_pointer_reply(conn_->get(), xcb_query_pointer(conn_->get(), conn_->root()), nullptr));
        return reply ? reply->mask : 0;
    }
    ManualTimers timers_;
    ClockSleeper sleeper_{timers_};
    std::unique_ptr<XConnection> conn_;
    std::unique_ptr<X11InputInjection> injection_;
};

TEST_F(X11InputInjectionTest, MotionAndWarpPlaceThePointer) {
    ASSERT_TRUE(injection_->motion(Point{300, 200}));
    EXPECT_TRUE(waitFor([&] { return sh("xdotool getmouselocation").starts_with("x:300 y:200 "); }))
        << sh("xdotool getmouselocation");
    ASSERT_TRUE(injection_->warp(Point{50, 60}));
    EXPECT_TRUE(waitFor([&] { return sh("xdotool getmouselocation").starts_with("x:50 y:60 "); }))
        << sh("xdotool getmouselocation");
    EXPECT_EQ(injection_->pointer(), (Point{50, 60}));
}

TEST_F(X11InputInjectionTest, ButtonsAreHeldUntilReleased) {
    ASSERT_TRUE(injection_->button(1, true));
    EXPECT_TRUE(waitFor([&] { return (pointerMask() & XCB_BUTTON_MASK_1) != 0; }));
    ASSERT_TRUE(injection_->button(1, false));
    EXPECT_TRUE(waitFor([&] { return (pointerMask() & XCB_BUTTON_MASK_1) == 0; }));
}

TEST_F(X11InputInjectionTest, AKeysymOffTheKeymapGetsASpareKeyUntilASecondAfterItsRelease) {
    const std::string before = sh("xmodmap -pke");
    ASSERT_EQ(before.find("U0141"), std::string::npos);
    ASSERT_TRUE(injection_->key(0x1000141, true));  // Ł
    EXPECT_TRUE(waitFor([&] { return sh("xmodmap -pke").find("U0141 U0141") != std::string::npos; }));
    // Held: it stays however long the key is down.
    timers_.advance(std::chrono::seconds(5));
    EXPECT_NE(sh("xmodmap -pke").find("U0141"), std::string::npos);
    ASSERT_TRUE(injection_->key(0x1000141, false));
    timers_.advance(std::chrono::milliseconds(900));
    EXPECT_NE(sh("xmodmap -pke").find("U0141"), std::string::npos) << "emptied before a second had passed";
    timers_.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(waitFor([&] { return sh("xmodmap -pke") == before; })) << sh("xmodmap -pke");
}

TEST_F(X11InputInjectionTest, ASpareKeyIsNotGivenAnotherKeysymWithinASecondOfItsLastUse) {
    // The keymap's empty keycodes are the spares.
    const std::string keymap = sh("xmodmap -pke");
    std::size_t spares = 0;
    for (const char* p = keymap.c_str(); (p = std::strstr(p, " =\n")) != nullptr; ++p) ++spares;
    ASSERT_GT(spares, 0u);
    std::vector<std::uint32_t> distinct;
    for (std::uint32_t i = 0; i < spares; ++i) distinct.push_back(0x1000400 + i);  // Cyrillic, off a US keymap
    const SteadyTime start = timers_.now();
    ASSERT_TRUE(injection_->type(distinct));
    EXPECT_EQ(timers_.now(), start) << "a free spare key was waited for";
    timers_.advance(std::chrono::milliseconds(300));
    const std::uint32_t one_more[] = {0x1000400 + static_cast<std::uint32_t>(spares)};
    ASSERT_TRUE(injection_->type(one_more));
    // The oldest spare was last used 300 ms ago: its keysym stays for the rest of the second.
    EXPECT_EQ(timers_.now() - start, std::chrono::seconds(1));
}

TEST_F(X11InputInjectionTest, AClientThatReadsTheKeymapLateStillFindsTheSpareKeysym) {
    const std::string before = sh("xmodmap -pke");
    LateReader reader;
    ASSERT_TRUE(reader.focus());
    const std::uint32_t typed[] = {0x1000141};  // Ł
    const SteadyTime start = timers_.now();
    ASSERT_TRUE(injection_->type(typed));
    // More than the least hold passes before the client gets to its queue.
    timers_.advance(std::chrono::milliseconds(1500));
    EXPECT_NE(sh("xmodmap -pke").find("U0141"), std::string::npos) << "emptied before the client took the key in";
    EXPECT_EQ(reader.readQueue(), std::vector<xcb_keysym_t>{0x1000141});
    // It has answered: the keymap is whole again, without waiting out the client.
    EXPECT_TRUE(waitFor([&] {
        if (timers_.now() - start < X11InputInjection::kUnansweredHold) timers_.advance(X11InputInjection::kAnswerPoll);
        return sh("xmodmap -pke") == before;
    })) << sh("xmodmap -pke");
}

TEST_F(X11InputInjectionTest, AClientThatNeverAnswersKeepsASpareKeysymForFiveSecondsAtMost) {
    const std::string before = sh("xmodmap -pke");
    std::size_t spares = 0;
    for (const char* p = before.c_str(); (p = std::strstr(p, " =\n")) != nullptr; ++p) ++spares;
    LateReader reader;
    ASSERT_TRUE(reader.focus());
    std::vector<std::uint32_t> distinct;
    for (std::uint32_t i = 0; i < spares; ++i) distinct.push_back(0x1000400 + i);
    const SteadyTime start = timers_.now();
    ASSERT_TRUE(injection_->type(distinct));
    timers_.advance(std::chrono::milliseconds(4900));
    EXPECT_NE(sh("xmodmap -pke").find("U0400"), std::string::npos) << "emptied while the client had not answered";
    // Every spare is taken and none answered for: another keysym waits for the oldest one.
    const std::uint32_t one_more[] = {0x1000400 + static_cast<std::uint32_t>(spares)};
    ASSERT_TRUE(injection_->type(one_more));
    EXPECT_EQ(timers_.now() - start, X11InputInjection::kUnansweredHold);
    timers_.advance(X11InputInjection::kUnansweredHold);
    EXPECT_TRUE(waitFor([&] { return sh("xmodmap -pke") == before; })) << sh("xmodmap -pke");
}

TEST_F(X11InputInjectionTest, KeysOnTheKeymapLeaveItAlone) {
    const std::string before = sh("xmodmap -pke");
    ASSERT_TRUE(injection_->key(0xff0d, true));  // Return
    ASSERT_TRUE(injection_->key(0xff0d, false));
    const std::uint32_t typed[] = {'a', 'B', ' '};
    ASSERT_TRUE(injection_->type(typed));
    EXPECT_EQ(sh("xmodmap -pke"), before);
    EXPECT_EQ(timers_.pendingCount(), 0u);
}

TEST_F(X11InputInjectionTest, TheSpareKeysAreEmptiedWhenTheInjectionEnds) {
    const std::string before = sh("xmodmap -pke");
    const std::uint32_t typed[] = {0x1004f60, 0x1001f600};
    ASSERT_TRUE(injection_->type(typed));
    EXPECT_TRUE(waitFor([&] { return sh("xmodmap -pke").find("U4F60") != std::string::npos; }));
    injection_.reset();
    EXPECT_TRUE(waitFor([&] { return sh("xmodmap -pke") == before; })) << sh("xmodmap -pke");
}

}  // namespace
}  // namespace quorvi::app::platform
