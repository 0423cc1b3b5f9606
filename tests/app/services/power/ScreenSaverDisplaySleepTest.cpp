#include "app/platform/linux/ScreenSaverDisplaySleep.hpp"
#include "app/shell/SleepPreventer.hpp"

#include "tests/app/services/support/TempDir.hpp"
#include "tests/app/services/support/XvfbServer.hpp"
#include "tests/net/support/LineProcess.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <sstream>
#include <thread>

namespace quorvi::app {
namespace {

using std::chrono::seconds;

// An org.freedesktop.ScreenSaver service on the test's session bus (python3-dbusmock) whose
// Inhibit answers cookie 7; every call it gets is in its log.
class MockScreenSaver {
public:
    explicit MockScreenSaver(const std::filesystem::path& log)
        : log_(log),
          process_(std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--session", "-l", log.string(),
                                            "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                            "org.freedesktop.ScreenSaver"}) {}

    // Waits (at most 20 s) for the service's name on the bus, then gives it its two methods.
    ::testing::AssertionResult start() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return ::testing::AssertionFailure() << "no session bus (run under session_env)";
        const auto deadline = std::chrono::steady_clock::now() + seconds(20);
        while (!bus.interface()->isServiceRegistered("org.freedesktop.ScreenSaver")) {
            if (std::chrono::steady_clock::now() > deadline) {
                return ::testing::AssertionFailure() << "timed out waiting for the mock ScreenSaver on the bus";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (const auto& [name, in, out, code] :
             {std::tuple{"Inhibit", "ss", "u", "ret = 7"}, std::tuple{"UnInhibit", "u", "", ""}}) {
            QDBusMessage add = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                              "org.freedesktop.DBus.Mock", "AddMethod");
            add << QString() << QString(name) << QString(in) << QString(out) << QString(code);
            const QDBusMessage reply = bus.call(add, QDBus::Block, 10000);
            if (reply.type() == QDBusMessage::ErrorMessage) {
                return ::testing::AssertionFailure() << "AddMethod failed: " << reply.errorMessage().toStdString();
            }
        }
        return ::testing::AssertionSuccess();
    }

    // The methods called, with their arguments, in order ("Inhibit "Quorvi" "why"").
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::istringstream in(testing::readFile(log_));
        for (std::string line; std::getline(in, line);) {
            const auto space = line.find(' ');
            if (space == std::string::npos) continue;
            const std::string call = line.substr(space + 1);
            if (call.starts_with("Inhibit") || call.starts_with("UnInhibit")) out.push_back(call);
        }
        return out;
    }

private:
    std::filesystem::path log_;
    nettest::LineProcess process_;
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
        preventer.setEnabled(true);
        ASSERT_TRUE(preventer.isActive());
        EXPECT_EQ(service.calls(), std::vector<std::string>{"Inhibit \"Quorvi\" \"Hosting a remote session\""});
        preventer.setEnabled(false);
        EXPECT_EQ(service.calls().back(), "UnInhibit 7");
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
    EXPECT_EQ(hold->kind, platform::DisplaySleep::Hold::Kind::xScreenSaver);
    display.release(*hold);
}

TEST_F(ScreenSaverDisplaySleepTest, WithNeitherNothingIsHeld) {
    platform::ScreenSaverDisplaySleep display(":65000");
    EXPECT_FALSE(display.inhibit("why").has_value());
}

}  // namespace
}  // namespace quorvi::app
