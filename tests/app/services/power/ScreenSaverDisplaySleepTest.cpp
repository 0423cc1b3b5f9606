/*
 * Drives ScreenSaverDisplaySleep through its two ways of keeping a screen awake: a screen saver
 * service on D-Bus, played by a mock, and the X screen saver of an Xvfb server. In the first test
 * a SleepPreventer sits on top and turns on and off switches into inhibit and release; the others
 * call the display directly. The mock's calls are read back as text, so their number and order can
 * be compared.
 */
#include "app/platform/linux/ScreenSaverDisplaySleep.hpp"
#include "app/services/SleepPreventer.hpp"

#include "tests/app/services/support/DBusMock.hpp"
#include "tests/app/services/support/TempDir.hpp"
#include "tests/app/services/support/XvfbServer.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace quorvi::app {
namespace {

// An org.freedesktop.ScreenSaver service on the test's session bus whose Inhibit answers cookie 7.
class MockScreenSaver {
public:
    explicit MockScreenSaver(const std::filesystem::path& log)
        : mock_(log, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver") {}

    ::testing::AssertionResult start() {
        // An entry gives the method, its argument signature, its return signature and the reply.
        // Inhibit takes two strings and answers an unsigned cookie, 7; UnInhibit takes a cookie
        // and answers nothing.
        return mock_.start({{"Inhibit", "ss", "u", "ret = 7"}, {"UnInhibit", "u", "", ""}});
    }
    std::vector<std::string> calls() const { return mock_.calls({"Inhibit", "UnInhibit"}); }

private:
    testing::DBusMock mock_;
};

class ScreenSaverDisplaySleepTest : public ::testing::Test {
protected:
    testing::TempDir dir_;
};

TEST_F(ScreenSaverDisplaySleepTest, OnTwiceInhibitsOnceOffAndQuitUnInhibitWithTheCookie) {
    MockScreenSaver service(dir_ / "screensaver.log");
    ASSERT_TRUE(service.start());
    // No X display for the fallback: only the service can hold.
    platform::ScreenSaverDisplaySleep display(":65000");
    {
        SleepPreventer preventer(display, [] { return std::string("Hosting a remote session"); });
        preventer.setEnabled(true);
        // The repeated switch must not ask the service again, or the hold of the first Inhibit
        // would lose its cookie. The list below still shows one call.
        preventer.setEnabled(true);
        ASSERT_TRUE(preventer.isActive());
        EXPECT_EQ(service.calls(), std::vector<std::string>{"Inhibit \"Quorvi\" \"Hosting a remote session\""});
        preventer.setEnabled(false);
        EXPECT_EQ(service.calls().back(), "UnInhibit 7");
        // Left on when the block ends, so the last UnInhibit 7 in the final list has to come from
        // the preventer's destructor.
        preventer.setEnabled(true);
    }
    EXPECT_EQ(service.calls(), (std::vector<std::string>{"Inhibit \"Quorvi\" \"Hosting a remote session\"", "UnInhibit 7",
                                                         "Inhibit \"Quorvi\" \"Hosting a remote session\"", "UnInhibit 7"}));
}

TEST_F(ScreenSaverDisplaySleepTest, WithoutTheServiceTheXScreenSaverIsSuspended) {
    testing::XvfbServer xvfb;
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not report its display";
    platform::ScreenSaverDisplaySleep display(xvfb.display());
    const auto hold = display.inhibit("why");
    ASSERT_TRUE(hold.has_value());
    // No mock service is started in this test. The kind of the hold tells which of the two ways
    // was taken, and release gets the same hold back to undo it.
    EXPECT_EQ(hold->kind, platform::DisplaySleep::Hold::Kind::xScreenSaver);
    display.release(*hold);
}

TEST_F(ScreenSaverDisplaySleepTest, WithNeitherNothingIsHeld) {
    platform::ScreenSaverDisplaySleep display(":65000");
    EXPECT_FALSE(display.inhibit("why").has_value());
}

}  // namespace
}  // namespace quorvi::app
