// The book's passwords in a real Secret Service (gnome-keyring on the test's session bus, run
// under session_env), looked at with secret-tool.
#include "app/devicebook/DeviceBookStore.hpp"
#include "app/l10n/L10nLockStore.hpp"
#include "app/platform/linux/SecretServiceStore.hpp"
#include "app/support/Uuid.hpp"

#include "tests/app/devicebook/BookRig.hpp"
#include "tests/net/support/LineProcess.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <cstdio>
#include <thread>

namespace quorvi::app {
namespace {

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, pipe)) out += buf;
        ::pclose(pipe);
    }
    return out;
}

class DeviceBookKeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        for (const char* sub : {"home", "data", "config", "state"}) std::filesystem::create_directories(dir_ / sub);
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        keyring_ = std::make_unique<nettest::LineProcess>(std::vector<std::string>{
            "sh", "-c", "printf test-password | exec gnome-keyring-daemon --foreground --unlock --components=secrets"});
        QDBusConnection bus = QDBusConnection::sessionBus();
        ASSERT_TRUE(bus.isConnected()) << "no session bus (run under session_env)";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!bus.interface()->isServiceRegistered("org.freedesktop.secrets")) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "gnome-keyring did not come on the bus";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    int argc_ = 1;
    char name_[32] = "quorvi_app_devicebook_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
    testing::TempDir dir_;
    std::unique_ptr<nettest::LineProcess> keyring_;
};

TEST_F(DeviceBookKeyringTest, RemoveClearsTheItemAndAnAbsentOneIsConfirmedToo) {
    platform::SecretServiceStore store;
    ASSERT_TRUE(store.store("device:x", "pw-x"));
    ASSERT_EQ(run("secret-tool lookup account device:x"), "pw-x");
    EXPECT_TRUE(store.remove("device:x"));
    EXPECT_EQ(run("secret-tool lookup account device:x"), "");
    EXPECT_TRUE(std::holds_alternative<platform::CredentialNotFound>(store.read("device:x")));
    EXPECT_TRUE(store.remove("device:never"));
}

TEST_F(DeviceBookKeyringTest, BookPasswordLivesInTheKeyringUnderTheDevicesAccount) {
    L10nLockStore::shared().setSelection(AppLanguage::en);
    QuorviLogger logger(dir_ / "state/quorvi.log");
    platform::SecretServiceStore store;
    PasswordVault vault(store, logger);
    std::string id;
    {
        SettingsStore settings(dir_ / "config/settings.json", logger);
        DeviceBookStore book({.file = DeviceBookStore::defaultFile(), .settings = settings, .passwords = vault,
                              .logger = logger, .clock = WallClock::system(), .makeID = makeUuidV4});
        id = book.addOrUpdateDevice({.alias = "K", .target = "10.0.0.1", .savedPassword = "pw-keyring"}).id;
        settings.flush();
    }
    EXPECT_EQ(run("secret-tool lookup account device:" + id), "pw-keyring");
    EXPECT_EQ(run("grep -rlF pw-keyring '" + dir_.path().string() + "'"), "");
    SettingsStore settings(dir_ / "config/settings.json", logger);
    DeviceBookStore book({.file = DeviceBookStore::defaultFile(), .settings = settings, .passwords = vault,
                          .logger = logger, .clock = WallClock::system(), .makeID = makeUuidV4});
    ASSERT_EQ(book.devices().size(), 1u);
    EXPECT_EQ(book.devices()[0].savedPassword, "pw-keyring");
    book.removeDevice(id);
    EXPECT_EQ(run("secret-tool lookup account device:" + id), "");
}

}  // namespace
}  // namespace quorvi::app
