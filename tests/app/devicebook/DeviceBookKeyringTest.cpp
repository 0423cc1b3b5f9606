// The book's passwords in a real Secret Service (gnome-keyring on the test's session bus, run
// under session_env), looked at with secret-tool.
#include "app/devicebook/DeviceBookStore.hpp"
#include "app/l10n/L10nLockStore.hpp"
#include "app/platform/linux/SecretServiceStore.hpp"
#include "app/support/Uuid.hpp"

#include "tests/app/devicebook/BookRig.hpp"
#include "tests/net/support/LineProcess.hpp"
#include "tests/support/CommandOutput.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>


#include <cstdio>
#include <thread>

namespace quorvi::app {
namespace {

// Checks the book and its credential store against a live gnome-keyring, with secret-tool as a
// second reader that shares none of the application's code. The fixture points the home and data
// folders at a temporary directory, starts the daemon and waits for its name on the bus; teardown
// waits for that name to go. Tests write through one book, let it go out of scope and open another
// over the same files, as a new start would, in one case with the keyring locked and its daemon
// replaced in between. The daemon's bus name is shared, so two tests must not run at once on one
// bus.
std::string run(const std::string& command) { return test::commandOutput(command); }

class DeviceBookKeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt allows one application object per process, so one that already exists is used.
        // Otherwise the fixture owns it and the next test makes its own.
        if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        // The folders and variables must be ready before the daemon starts, because a process
        // takes its environment when it is launched.
        for (const char* sub : {"home", "data", "config", "state"}) std::filesystem::create_directories(dir_ / sub);
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        // A failed assertion in SetUp keeps the test body from running, so no test goes on without
        // a keyring.
        ASSERT_TRUE(startKeyring());
    }
    // The bus forgets a daemon's name only after the daemon has gone: the next test's daemon
    // would otherwise find the name taken, and a look-up meanwhile would start a locked one.
    void TearDown() override {
        keyring_.reset();
        EXPECT_TRUE(waitForService(false));
    }

    // gnome-keyring on the test's bus, its login keyring (kept under XDG_DATA_HOME) unlocked.
    ::testing::AssertionResult startKeyring() {
        // The daemon reads the password from standard input, and printf adds no line break to it.
        // restartKeyring() must send the same text, since the keyring files made here open only
        // with that password.
        keyring_ = std::make_unique<nettest::LineProcess>(std::vector<std::string>{
            "sh", "-c", "printf test-password | exec gnome-keyring-daemon --foreground --unlock --components=secrets"});
        return waitForService(true);
    }

    // A new daemon in place of the running one, over the same keyring files.
    ::testing::AssertionResult restartKeyring() {
        // The replacement starts while the old daemon still runs, because --replace is what makes
        // the old one leave. Waiting for the exit first would wait for something nobody had asked
        // for.
        auto replacement = std::make_unique<nettest::LineProcess>(std::vector<std::string>{
            "sh", "-c",
            "printf test-password | exec gnome-keyring-daemon --foreground --replace --unlock --components=secrets"});
        keyring_->wait_exit();  // the replaced one leaves
        // Assigned only after the old process has ended, so dropping its object does not cut a
        // running daemon short.
        keyring_ = std::move(replacement);
        return waitForService(true);
    }

    ::testing::AssertionResult waitForService(bool present) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return ::testing::AssertionFailure() << "no session bus (run under session_env)";
        // The steady clock is not moved by changes to the system time. With a pause of 20 ms
        // between looks, 20 seconds allow at most about a thousand of them.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Waits in either direction, for the name to appear or to vanish. This asks the bus itself
        // about the name; a call to the service could start a daemon when none is running.
        while (bus.interface()->isServiceRegistered("org.freedesktop.secrets") != present) {
            if (std::chrono::steady_clock::now() > deadline)
                return ::testing::AssertionFailure() << "gnome-keyring did not " << (present ? "come on" : "leave")
                                                     << " the bus";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ::testing::AssertionSuccess();
    }

    // Only builds the message; the caller adds the arguments and sends it.
    static QDBusMessage secretsCall(const char* method) {
        return QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                              "org.freedesktop.Secret.Service", method);
    }

    // Locks the default collection (Service.Lock).
    static ::testing::AssertionResult lockKeyring() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Lock takes object paths, not alias names, so the path behind "default" is looked up
        // first.
        QDBusMessage alias = secretsCall("ReadAlias");
        alias << QString("default");
        const QDBusMessage aliasReply = bus.call(alias, QDBus::Block, 10000);
        // Checked before the arguments are used: an error reply carries no collection path to
        // read.
        if (aliasReply.type() != QDBusMessage::ReplyMessage) return ::testing::AssertionFailure() << "ReadAlias failed";
        QDBusMessage lock = secretsCall("Lock");
        // Lock expects an array of object paths, so even a single path goes in a list. The typed
        // QList gives the argument its D-Bus signature.
        lock << QVariant::fromValue(QList<QDBusObjectPath>{aliasReply.arguments().at(0).value<QDBusObjectPath>()});
        const QDBusMessage lockReply = bus.call(lock, QDBus::Block, 10000);
        if (lockReply.type() != QDBusMessage::ReplyMessage)
            return ::testing::AssertionFailure() << "Lock failed: " << lockReply.errorMessage().toStdString();
        return ::testing::AssertionSuccess();
    }

    // The book works with the caller's settings, vault and logger, so these must outlive it. The
    // tests declare them before the book, which is therefore destroyed first.
    std::unique_ptr<DeviceBookStore> openBook(SettingsStore& settings, PasswordVault& vault, QuorviLogger& logger) {
        return std::make_unique<DeviceBookStore>(DeviceBookStoreServices{
            .file = DeviceBookStore::defaultFile(), .settings = settings, .passwords = vault, .logger = logger,
            .clock = WallClock::system(), .makeID = makeUuidV4});
    }

    // QCoreApplication keeps using argc and argv after its constructor, so they are members
    // declared before app_ and outlive it.
    int argc_ = 1;
    char name_[32] = "quorvi_app_devicebook_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
    // Declared before keyring_, so the daemon's object is destroyed before the folder that holds
    // its files.
    testing::TempDir dir_;
    std::unique_ptr<nettest::LineProcess> keyring_;
};

TEST_F(DeviceBookKeyringTest, RemoveClearsTheItemAndAnAbsentOneIsConfirmedToo) {
    platform::SecretServiceStore store;
    ASSERT_TRUE(store.store("device:x", "pw-x"));
    // secret-tool confirms that the item really reached the keyring; without this, the empty
    // result after the removal would prove nothing.
    ASSERT_EQ(run("secret-tool lookup account device:x"), "pw-x");
    EXPECT_TRUE(store.remove("device:x"));
    EXPECT_EQ(run("secret-tool lookup account device:x"), "");
    // "Not found" is its own result, apart from a store that could not be read, so this shows the
    // item is gone and not merely out of reach.
    EXPECT_TRUE(std::holds_alternative<platform::CredentialNotFound>(store.read("device:x")));
    // True means the account holds nothing now, not that something was deleted.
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
        // The ids are random here, so the test keeps the one it was given to build the account
        // name.
        id = book.addOrUpdateDevice({.alias = "K", .target = "10.0.0.1", .savedPassword = "pw-keyring"}).id;
        // Puts the mirror on disk before the search below, which would otherwise miss it.
        settings.flush();
    }
    // The same vault serves both books, so the second book alone would not prove where the
    // password is kept; this look from outside does.
    EXPECT_EQ(run("secret-tool lookup account device:" + id), "pw-keyring");
    // grep lists files that contain the exact text, so empty output means none does. The search
    // covers the log, the settings, the device file and the keyring's own files.
    EXPECT_EQ(run("grep -rlF pw-keyring '" + dir_.path().string() + "'"), "");
    SettingsStore settings(dir_ / "config/settings.json", logger);
    DeviceBookStore book({.file = DeviceBookStore::defaultFile(), .settings = settings, .passwords = vault,
                          .logger = logger, .clock = WallClock::system(), .makeID = makeUuidV4});
    ASSERT_EQ(book.devices().size(), 1u);
    EXPECT_EQ(book.devices()[0].savedPassword, "pw-keyring");
    book.removeDevice(id);
    EXPECT_EQ(run("secret-tool lookup account device:" + id), "");
}

// The keyring is locked while the application starts and writes its book; the next start with the
// keyring open again finds every password.
TEST_F(DeviceBookKeyringTest, LockedAtStartNoItemIsRemovedAndThePasswordsComeBack) {
    L10nLockStore::shared().setSelection(AppLanguage::en);
    QuorviLogger logger(dir_ / "state/quorvi.log");
    // The settings stay open through all three starts, while the store, vault and book are made
    // anew.
    SettingsStore settings(dir_ / "config/settings.json", logger);
    std::string a, b;
    {
        // These end with the block, so no password held in the vault's memory can reach the next
        // start.
        platform::SecretServiceStore store;
        PasswordVault vault(store, logger);
        auto book = openBook(settings, vault, logger);
        a = book->addOrUpdateDevice({.alias = "A", .target = "10.0.0.1", .savedPassword = "pw-a-locked"}).id;
        b = book->addOrUpdateDevice({.alias = "B", .target = "10.0.0.2", .savedPassword = "pw-b-locked"}).id;
    }
    // Locked after the first book has gone and before the next opens, so that the second start
    // meets a locked keyring.
    ASSERT_TRUE(lockKeyring());
    {
        platform::SecretServiceStore store;
        PasswordVault vault(store, logger);
        auto book = openBook(settings, vault, logger);
        for (const ManagedRemoteDevice& d : book->devices()) EXPECT_EQ(d.savedPassword, "") << d.alias;
        // An add, a favourite change and a recorded connection are made while A and B show empty
        // passwords; none of them may be taken as a wish to clear the stored items.
        book->addOrUpdateDevice({.alias = "C", .target = "10.0.0.3"});
        book->toggleFavorite(a);
        book->recordConnectedHost({.existingID = b, .target = "10.0.0.2", .port = 39481});
    }
    // A new daemon reads the keyring files from disk and unlocks them with the password on its
    // input, so only items that were really kept there can be found.
    ASSERT_TRUE(restartKeyring());
    // Looked up before the book opens again, so the items are seen just as the locked run left
    // them.
    EXPECT_EQ(run("secret-tool lookup account device:" + a), "pw-a-locked");
    EXPECT_EQ(run("secret-tool lookup account device:" + b), "pw-b-locked");
    platform::SecretServiceStore store;
    PasswordVault vault(store, logger);
    auto book = openBook(settings, vault, logger);
    std::map<std::string, std::string> passwords;
    for (const ManagedRemoteDevice& d : book->devices()) passwords[d.alias] = d.savedPassword;
    // C never had a password, so its empty value is right, while A and B must have theirs back.
    EXPECT_EQ(passwords, (std::map<std::string, std::string>{{"A", "pw-a-locked"}, {"B", "pw-b-locked"}, {"C", ""}}));
}

}  // namespace
}  // namespace quorvi::app
