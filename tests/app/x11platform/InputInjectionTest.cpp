// XTEST input on the test's display: pointer motion, warps and buttons as the server sees them, and
// keysyms off the keymap on spare keycodes, held while down and emptied a second after their last
// use (the keymap read back with xmodmap).
#include "app/platform/linux/X11InputInjection.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/x11platform/XRig.hpp"

#include <gtest/gtest.h>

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
