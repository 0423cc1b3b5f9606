/*
 * Runs the Secret Service store, alone and under a password vault, against a real gnome-keyring, a
 * missing session bus, and Python services that answer late or not at all. The fixture points the
 * process at private folders, so a search below them shows whether a secret reached a file. Tests
 * that need the keyring call `startKeyring` before they build a store, and `lockKeyring` works
 * only after that. A separate peer process shows what another program sees, and its printed lines
 * are searched for the outcome. The last three tests measure time, since a call must end at its
 * deadline or on `close`.
 */
#include "app/platform/linux/SecretServiceStore.hpp"
#include "app/services/PasswordVault.hpp"

#include "tests/app/services/support/TempDir.hpp"
#include "tests/net/support/LineProcess.hpp"
#include "tests/support/CommandOutput.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quorvi::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The command is shell text: callers use quotes, redirection and variable assignments in it, and
// compare the output as a whole.
std::string run(const std::string& command) { return test::commandOutput(command); }

// Whether any file below `dir` holds `text` (grep -r).
bool anyFileHolds(const std::filesystem::path& dir, const std::string& text) {
    // `-l` prints just the names of matching files, so any output means a match. `-F` takes the
    // text literally and `--` lets it begin with a dash. Both values stand in single quotes, so
    // neither may contain one.
    return run("grep -rlF -- '" + text + "' '" + dir.string() + "' 2>/dev/null") != "";
}

// The test's own home and XDG folders; the keyring daemon and the peers inherit them.
class SecretsTest : public ::testing::Test {
protected:
    // The variables belong to the whole process and outlive the test; the next test's SetUp points
    // them at its own folders. They must be set before a child process starts, because a child
    // gets its copy at that moment.
    void SetUp() override {
        for (const char* sub : {"home", "config", "data", "state", "runtime"}) {
            std::filesystem::create_directories(dir_ / sub);
        }
        // The XDG rules want the runtime folder open to its owner alone (mode 0700).
        std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
        ::setenv("QUORVI_CONFIG_DIR", (dir_ / "config/quorvi").c_str(), 1);
        ::unsetenv("DISPLAY");
    }

    // gnome-keyring's Secret Service on the test's session bus, its login keyring unlocked by a
    // password on its standard input. Ended (by its process) with the test.
    ::testing::AssertionResult startKeyring() {
        // `printf` adds no line end, so the password is exactly `test-password`, and the closed
        // pipe ends the input. `exec` puts the daemon in place of the pipeline's subshell.
        keyring_ = std::make_unique<nettest::LineProcess>(std::vector<std::string>{
            "sh", "-c", "printf test-password | exec gnome-keyring-daemon --foreground --unlock --components=secrets"});
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Fails at once with a hint, as the wait below asks this bus for the service name.
        if (!bus.isConnected()) return ::testing::AssertionFailure() << "no session bus (run under session_env)";
        const auto deadline = std::chrono::steady_clock::now() + seconds(20);
        // The daemon starts on its own time. Its name on the bus is the sign that calls can reach
        // it; this looks every 20 ms for at most 20 seconds.
        while (!bus.interface()->isServiceRegistered("org.freedesktop.secrets")) {
            if (std::chrono::steady_clock::now() > deadline) {
                return ::testing::AssertionFailure() << "timed out waiting for gnome-keyring on the bus";
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        return ::testing::AssertionSuccess();
    }

    // Only builds the message. The caller appends the arguments in the order the method takes them
    // and sends it.
    QDBusMessage secretsCall(const char* method) {
        return QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                              "org.freedesktop.Secret.Service", method);
    }

    // Locks the default collection by the Service.Lock call.
    ::testing::AssertionResult lockKeyring() {
        // Lock takes object paths, not names, so the alias `default` is first resolved to the path
        // of its collection. Success means that the service answered the call; the test that uses
        // this then reads an item to see that the lock took effect.
        QDBusConnection bus = QDBusConnection::sessionBus();
        QDBusMessage alias = secretsCall("ReadAlias");
        alias << QString("default");
        const QDBusMessage aliasReply = bus.call(alias, QDBus::Block, 10000);
        if (aliasReply.type() != QDBusMessage::ReplyMessage) return ::testing::AssertionFailure() << "ReadAlias failed";
        const auto collection = aliasReply.arguments().at(0).value<QDBusObjectPath>();
        QDBusMessage lock = secretsCall("Lock");
        // Lock expects an array of paths, hence a list even for one collection.
        lock << QVariant::fromValue(QList<QDBusObjectPath>{collection});
        const QDBusMessage lockReply = bus.call(lock, QDBus::Block, 10000);
        if (lockReply.type() != QDBusMessage::ReplyMessage) {
            return ::testing::AssertionFailure() << "Lock failed: " << lockReply.errorMessage().toStdString();
        }
        return ::testing::AssertionSuccess();
    }

    // Runs the peer with its own log file and returns what it prints. The tests pass `-` as the
    // secret for a read without a store. `envPrefix` is put directly before the command, so it
    // must end with a space.
    std::string peer(const std::string& account, const std::string& secret, const std::string& envPrefix = "") {
        return run(envPrefix + "'" + std::string(QUORVI_SERVICES_PEER) + "' credential '" + (dir_ / "state/peer.log").string() +
                   "' '" + account + "' '" + secret + "'");
    }

    // Declared before `keyring_`, so it is destroyed after it: the daemon is ended before its
    // folders go.
    testing::TempDir dir_;
    std::unique_ptr<nettest::LineProcess> keyring_;
};

TEST_F(SecretsTest, StoredInOneProcessReadInAnotherAndBySecretToolNeverInAFile) {
    ASSERT_TRUE(startKeyring());
    {
        // The inner scope ends this store before the peer asks, so the peer's answer has to come
        // from the keyring.
        platform::SecretServiceStore store;
        ASSERT_TRUE(store.store("host-pin", "pin-7f3a91"));
        const auto read = store.read("host-pin");
        ASSERT_TRUE(std::holds_alternative<platform::CredentialFound>(read));
        EXPECT_EQ(std::get<platform::CredentialFound>(read).secret, "pin-7f3a91");
        EXPECT_TRUE(std::holds_alternative<platform::CredentialNotFound>(store.read("quick-connect-password")));
    }
    const std::string other = peer("host-pin", "-");
    EXPECT_NE(other.find("found pin-7f3a91\n"), std::string::npos) << other;
    EXPECT_NE(other.find("warnings 0\n"), std::string::npos) << other;
    // Found by the `account` attribute alone, which other tools can use too. The comparison is
    // exact, so the stored secret has nothing added to it.
    EXPECT_EQ(run("secret-tool lookup account host-pin"), "pin-7f3a91");
    EXPECT_FALSE(anyFileHolds(dir_.path(), "pin-7f3a91"));
}

TEST_F(SecretsTest, LegacyPasswordMovesIntoTheStoreThenLeavesTheSettings) {
    ASSERT_TRUE(startKeyring());
    QuorviLogger logger(dir_ / "state/quorvi.log");
    SettingsStore settings(dir_ / "config/quorvi/settings.json", logger);
    settings.set("quorvi.client.lastPIN", std::string("legacy-5e21"));
    settings.flush();
    // Shows that the search does find the password on disk, which gives the same search at the end
    // its meaning. It needs the flush above.
    ASSERT_TRUE(anyFileHolds(dir_.path(), "legacy-5e21"));
    platform::SecretServiceStore store;
    PasswordVault vault(store, logger);
    const auto loaded = vault.load(PasswordVault::kQuickConnectAccount, "quorvi.client.lastPIN", settings);
    ASSERT_TRUE(std::holds_alternative<platform::CredentialFound>(loaded));
    EXPECT_EQ(std::get<platform::CredentialFound>(loaded).secret, "legacy-5e21");
    // Writes the removal out before the files are searched; without it the old password could
    // still be in settings.json.
    settings.flush();
    EXPECT_FALSE(settings.contains("quorvi.client.lastPIN"));
    EXPECT_EQ(run("secret-tool lookup account quick-connect-password"), "legacy-5e21");
    EXPECT_FALSE(anyFileHolds(dir_.path(), "legacy-5e21"));
}

TEST_F(SecretsTest, WithoutASessionBusUnavailableWithinThreeSecondsMemoryOnlyOneWarning) {
    // The changed address holds for the peer alone; this process keeps its own bus. The path
    // doesn't exist, so connecting fails.
    const std::string noBus = "env -u DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvi-bus ";
    const std::string readOnly = peer("host-pin", "-", noBus);
    EXPECT_NE(readOnly.find("unavailable\n"), std::string::npos) << readOnly;
    EXPECT_NE(readOnly.find("warnings 1\n"), std::string::npos) << readOnly;
    const std::string stored = peer("host-pin", "nobus-c0ffee", noBus);
    EXPECT_NE(stored.find("found nobus-c0ffee\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("warnings 1\n"), std::string::npos) << stored;
    for (const std::string& out : {readOnly, stored}) {
        const auto at = out.find("elapsed_ms ");
        ASSERT_NE(at, std::string::npos) << out;
        // `elapsed_ms ` is 11 characters long, so the number starts at `at + 11`; `stoll` stops at
        // the first character that is no digit. A line `elapsed_ms 412` gives 412.
        EXPECT_LT(std::stoll(out.substr(at + 11)), 3000) << out;
    }
    EXPECT_FALSE(anyFileHolds(dir_.path(), "nobus-c0ffee"));
}

TEST_F(SecretsTest, LockedKeyringDeletesNothingAndWritesNoPlainText) {
    ASSERT_TRUE(startKeyring());
    QuorviLogger logger(dir_ / "state/quorvi.log");
    SettingsStore settings(dir_ / "config/quorvi/settings.json", logger);
    {
        platform::SecretServiceStore store;
        ASSERT_TRUE(store.store("host-pin", "before-lock-11"));
    }
    // The item must be stored before this and the legacy key set after it, so that `load` meets a
    // locked item and a legacy value together.
    ASSERT_TRUE(lockKeyring());
    settings.set("quorvi.host.savedPIN", std::string("legacy-22"));
    platform::SecretServiceStore store;
    // If this read said not found, the vault would take the item as absent and start to move the
    // legacy value, as in the test with an open keyring.
    EXPECT_TRUE(std::holds_alternative<platform::CredentialUnavailable>(store.read("host-pin")))
        << "a locked item must not read as absent";
    PasswordVault vault(store, logger);
    const auto loaded = vault.load(PasswordVault::kHostPinAccount, "quorvi.host.savedPIN", settings);
    ASSERT_TRUE(std::holds_alternative<platform::CredentialFound>(loaded));
    EXPECT_EQ(std::get<platform::CredentialFound>(loaded).secret, "legacy-22");
    EXPECT_TRUE(settings.contains("quorvi.host.savedPIN")) << "the former key went while the store was locked";
    vault.store(PasswordVault::kQuickConnectAccount, "typed-while-locked-33");
    EXPECT_EQ(std::get<platform::CredentialFound>(vault.read(PasswordVault::kQuickConnectAccount)).secret,
              "typed-while-locked-33");
    // Both files must be complete before the search. It looks for the typed password alone,
    // because `legacy-22` rightly stays in the settings.
    settings.flush();
    logger.flush();
    EXPECT_FALSE(anyFileHolds(dir_.path(), "typed-while-locked-33"));
    // The load and the store both met the locked keyring, yet they share one warning.
    EXPECT_EQ(logger.recentEntries(QuorviLogLevel::warn, 10).size(), 1u);
    // The locked item is still there.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage search = secretsCall("SearchItems");
    search << QVariant::fromValue(QMap<QString, QString>{{"account", "host-pin"}});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(search, QDBus::Block, 10000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    QList<QDBusObjectPath> locked;
    // SearchItems returns the unlocked items first and the locked ones second. One path in the
    // second list shows that the item exists and is still locked.
    reply.arguments().at(1).value<QDBusArgument>() >> locked;
    EXPECT_EQ(locked.size(), 1);
}

// A Secret Service that takes its time to open a session (python3-dbusmock owning the name):
// a read made while the store is still being built answers unavailable at its deadline.
TEST_F(SecretsTest, ReadWhileTheStoreIsBuiltWaitsUntilTheDeadlineThenIsUnavailable) {
    nettest::LineProcess slow(std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--session",
                                                       "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                       "org.freedesktop.Secret.Service"});
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "no session bus (run under session_env)";
    const auto deadline = std::chrono::steady_clock::now() + seconds(20);
    while (!bus.interface()->isServiceRegistered("org.freedesktop.secrets")) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timed out waiting for the slow service on the bus";
        std::this_thread::sleep_for(milliseconds(20));
    }
    QDBusMessage add = QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                      "org.freedesktop.DBus.Mock", "AddMethod");
    // The mock takes the method's name, its input and output signatures and the Python code to
    // run. `sv` and `vo` are those of the real OpenSession, which here takes 1.5 seconds.
    add << QString() << QString("OpenSession") << QString("sv") << QString("vo")
        << QString("import time; time.sleep(1.5); ret = (dbus.String('', variant_level=1), '/')");
    // The method must be in place before the store is built, or opening a session would not meet
    // the delay.
    ASSERT_EQ(bus.call(add, QDBus::Block, 10000).type(), QDBusMessage::ReplyMessage);

    // Taken before the store is built, so time spent in the constructor counts as well.
    const auto start = std::chrono::steady_clock::now();
    platform::SecretServiceStore store(milliseconds(300));
    EXPECT_TRUE(std::holds_alternative<platform::CredentialUnavailable>(store.read("host-pin")));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The limits lie on both sides of the 300 ms deadline. A read that waited for the session
    // would take about 1500 ms and break the upper one.
    EXPECT_GE(waited, milliseconds(300));
    EXPECT_LT(waited, milliseconds(1400)) << "the read waited for the slow service instead of its deadline";
}

// A Secret Service that takes every call and answers none: a call answers unavailable at its
// deadline, which also gives up the connection, so later calls answer at once; a store whose
// connection is still being made goes at once.
TEST_F(SecretsTest, SilentServiceHoldsNoCallPastItsDeadlineNorTheStoresEnd) {
    nettest::LineProcess silent(std::vector<std::string>{"/usr/bin/python3", QUORVI_SILENT_SECRETS});
    // The script reports `ready` first; a store built earlier might find no service at all instead
    // of a silent one.
    ASSERT_EQ(silent.read_line(milliseconds(20000)), "ready");
    const auto since = [](std::chrono::steady_clock::time_point start) { return std::chrono::steady_clock::now() - start; };

    auto start = std::chrono::steady_clock::now();
    { platform::SecretServiceStore connecting; }
    EXPECT_LT(since(start), seconds(3)) << "the store waited for the silent service as it went";

    start = std::chrono::steady_clock::now();
    auto store = std::make_unique<platform::SecretServiceStore>(seconds(1));
    EXPECT_TRUE(std::holds_alternative<platform::CredentialUnavailable>(store->read("host-pin")));
    EXPECT_GE(since(start), seconds(1));
    // The clock starts anew for two calls together. With a deadline of one second, a single call
    // that waited again would already break the limit.
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(store->store("host-pin", "silent-4d2"));
    EXPECT_TRUE(std::holds_alternative<platform::CredentialUnavailable>(store->read("host-pin")));
    EXPECT_LT(since(start), seconds(1)) << "a later call waited for its deadline again";
    start = std::chrono::steady_clock::now();
    // Times the destructor after the connection was given up; the block at the top timed it while
    // the connection was still being made.
    store.reset();
    EXPECT_LT(since(start), seconds(3));
}

// The application ending: close, from another thread, ends a call that would wait a minute for
// the silent service, and every later call answers at once.
TEST_F(SecretsTest, CloseEndsAWaitingCallAndAnswersLaterOnesAtOnce) {
    nettest::LineProcess silent(std::vector<std::string>{"/usr/bin/python3", QUORVI_SILENT_SECRETS});
    ASSERT_EQ(silent.read_line(milliseconds(20000)), "ready");
    platform::SecretServiceStore store(seconds(60));
    // Waits for the service to report a call, so that `close` meets a read under way and not one
    // yet to begin.
    std::thread closer([&] {
        // Once the service has been asked.
        if (silent.expect("call ", seconds(20))) store.close();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(std::holds_alternative<platform::CredentialUnavailable>(store.read("host-pin")));
    // The thread must be joined before it is destroyed, and after this `close` has returned, so
    // the next call meets a closed store.
    closer.join();
    EXPECT_FALSE(store.store("host-pin", "closed-9b1"));
    // Half of the 60-second deadline: neither the read nor the store after it can have waited its
    // time out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(30));
}

}  // namespace
}  // namespace quorvi::app
