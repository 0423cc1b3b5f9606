// The real proxy process (quorvi --dock-proxy) against the real server and launcher, on the
// offscreen platform: its command line, its hello, and the endings that do and do not say
// willTerminate.
#include "app/proxy/ipc/DockProxyIPCServer.hpp"
#include "app/proxy/process/DockProxyIdentity.hpp"
#include "app/proxy/process/DockProxyManager.hpp"
#include "app/platform/fake/FakeWindowControl.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/proxy/process/PosixProxyLauncher.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/proxy_ipc/TestLogger.hpp"
#include "tests/support/TempDir.hpp"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;

// The kernel ends each argument in cmdline with a NUL, so splitting there keeps spaces inside a
// word and keeps an empty argument as an empty word. A process that is already gone gives an empty
// list.
std::vector<std::string> commandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> words;
    std::string word;
    while (std::getline(in, word, '\0')) words.push_back(word);
    return words;
}

QImage icon() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    return image;
}

class DockProxyProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }

    // Each round drains `executor` by hand and then lets Qt deliver its events, since work queued
    // on `executor` runs here only when asked. The condition is tested before the deadline, and 30
    // seconds without success gives false, so callers wrap this in ASSERT_TRUE. `timers` is not
    // touched.
    template <typename Done>
    bool runUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            executor.runPending();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        return true;
    }

    // QCoreApplication keeps referring to argc and argv for its whole life, so they are members
    // declared before `app` and outlive it.
    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    test::TempDir root;
    ipctest::TestLogger logger;
    ManualExecutor executor;
    ManualTimers timers;
    PosixProxyLauncher launcher{QUORVI_EXECUTABLE};
    platform::FakeWindowServer windows;
    platform::FakeWindowControl control;
};

TEST_F(DockProxyProcessTest, TheManagersLaunchSaysHelloWithItsCommandLine) {
    DockProxyManager manager(launcher, executor, timers, logger.logger,
                             {root / "cache/quorvi/DockProxies", root / "data/applications"},
                             [] { return std::string("en"); }, {windows, control, [] { return false; }, ::getpid()});
    std::vector<std::string> events;
    manager.setOnProxyConnected([&](const std::string& key) { events.push_back("connected " + key); });
    manager.setOnCloseAppRequested([&](const std::string& key) { events.push_back("close " + key); });
    ASSERT_TRUE(manager.ensureDockIcon("A1B2::win-42", "Notes", icon()));
    // A copy, so the pid and paths can still be checked after removeDockIcon has dropped the slot.
    // The ASSERT above must come first, because an empty result is not dereferenceable.
    const auto slot = *manager.proxy("A1B2::win-42");
    EXPECT_EQ(slot.generation, 1u);
    // The command line in /proc starts with the program itself, so the executable goes ahead of
    // the launch arguments.
    std::vector<std::string> expected{QUORVI_EXECUTABLE};
    for (auto& word : DockProxyIdentity::launchArguments({"A1B2::win-42", "Notes", slot.iconPath.string(), ::getpid(),
                                                          "", 1, manager.ipcServer().socketPath(), "en"}))
        expected.push_back(word);

    // Admitted only as generation 1 from this very pid.
    ASSERT_TRUE(runUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"connected A1B2::win-42"});
    EXPECT_EQ(manager.ipcServer().childPID("A1B2::win-42"), slot.pid);
    EXPECT_EQ(commandLineOf(slot.pid), expected);

    // Removed: the process, its slot and its desktop entry go, with no callback.
    manager.removeDockIcon("A1B2::win-42");
    // Signal 0 only probes for the pid. A zombie still answers it, so this holds once the child
    // has been reaped and not merely ended.
    ASSERT_TRUE(runUntil([&] { return ::kill(slot.pid, 0) != 0; }));
    EXPECT_FALSE(std::filesystem::exists(slot.slotDir));
    EXPECT_FALSE(std::filesystem::exists(slot.desktopFile));
    // Runs whatever is still queued, so that a late callback would show up in the count below.
    executor.runPending();
    EXPECT_EQ(events.size(), 1u);
    manager.terminateAll();
}

// The endings, seen by the application's server: which of them say willTerminate.
class ProxyEndingTest : public DockProxyProcessTest {
protected:
    // The callbacks write only to an atomic counter and a locked vector, so they may run on
    // another thread than the test's. A farewell without a generation is recorded as 999, which
    // cannot be mistaken for the 4 or 0 the tests expect.
    ProxyEndingTest() {
        DockProxyIPCServer::Callbacks callbacks;
        callbacks.onChildConnected = [this](const std::string&, std::int32_t) { ++hellos; };
        callbacks.onControlMessage = [this](const std::string&, const ProxyToParentControl& message) {
            if (message.kind == ProxyToParentControl::Kind::willTerminate) {
                std::lock_guard lock(mutex);
                farewells.push_back(message.generation.value_or(999));
            }
        };
        server = std::make_unique<DockProxyIPCServer>(std::move(callbacks), logger.logger);
    }
    // Members die in reverse order, so `farewells`, `mutex` and `hellos` go before `server`.
    // Stopping it here, while they all still exist, keeps a callback from touching destroyed
    // members.
    ~ProxyEndingTest() override { server->stop(); }

    // Launches a proxy and tells the server which one to expect. The generation is overwritten as
    // text at index 12, which lets a test pass something that is no number; that index must follow
    // the order launchArguments uses. The server is told the parsed value, or 0 if parsing fails:
    // "4" registers 4, "x" registers 0.
    std::shared_ptr<ProxyProcess> start(std::int32_t parentPID = ::getpid(), std::string generation = "4") {
        std::vector<std::string> words = DockProxyIdentity::launchArguments(
            {"s::k", "Notes", "", parentPID, "", 4, server->socketPath(), ""});
        words[12] = generation;
        auto process = launcher.launch(QUORVI_EXECUTABLE, words, [this] { exited = true; });
        // The pid is known only after the launch, so registration comes second. A failed launch
        // registers nothing and returns null for the caller to assert on.
        if (process) server->expectProxy("s::k", DockProxyArguments::parseUnsigned64(generation).value_or(0), process->pid());
        return process;
    }
    std::vector<std::uint64_t> farewellsSoFar() {
        std::lock_guard lock(mutex);
        return farewells;
    }

    std::unique_ptr<DockProxyIPCServer> server;
    std::atomic<int> hellos{0};
    std::mutex mutex;
    std::vector<std::uint64_t> farewells;
    // A plain bool is enough, as the launcher reports the exit on the main thread, the same one
    // that polls it in runUntil.
    bool exited = false;
};

// Waiting for the hello first makes sure there is a connection to say goodbye on. The exit and the
// message arrive by separate routes, so each gets its own wait, and comparing the whole vector
// catches a second farewell.
TEST_F(ProxyEndingTest, SigtermSaysWillTerminateOnceThenEnds) {
    auto process = start();
    ASSERT_TRUE(process);
    ASSERT_TRUE(runUntil([&] { return hellos == 1; }));
    process->terminate();
    ASSERT_TRUE(runUntil([&] { return exited; }));
    ASSERT_TRUE(runUntil([&] { return !farewellsSoFar().empty(); }));
    EXPECT_EQ(farewellsSoFar(), std::vector<std::uint64_t>{4});
}

TEST_F(ProxyEndingTest, AnUnreadableGenerationSaysZero) {
    auto process = start(::getpid(), "x");
    ASSERT_TRUE(process);
    ASSERT_TRUE(runUntil([&] { return hellos == 1; }));
    process->terminate();
    ASSERT_TRUE(runUntil([&] { return exited && !farewellsSoFar().empty(); }));
    EXPECT_EQ(farewellsSoFar(), std::vector<std::uint64_t>{0});
}

// The order to end travels over the socket here, not through process->terminate() as in the tests
// above.
TEST_F(ProxyEndingTest, TheApplicationsTerminateEndsItWithoutAWord) {
    auto process = start();
    ASSERT_TRUE(process);
    ASSERT_TRUE(runUntil([&] { return hellos == 1; }));
    ParentToProxyControl terminate;
    terminate.kind = ParentToProxyControl::Kind::terminate;
    server->sendControl(terminate, "s::k");
    ASSERT_TRUE(runUntil([&] { return exited; }));
    // The connection ended with the process: anything it said has been read by now.
    ASSERT_TRUE(runUntil([&] { return !server->hasChannel("s::k"); }));
    EXPECT_TRUE(farewellsSoFar().empty());
}

// The test drops the channel itself, so the process exit is the only thing left to wait for.
TEST_F(ProxyEndingTest, AClosedSocketEndsItWithoutAWord) {
    auto process = start();
    ASSERT_TRUE(process);
    ASSERT_TRUE(runUntil([&] { return hellos == 1; }));
    server->removeAppChannel("s::k");
    ASSERT_TRUE(runUntil([&] { return exited; }));
    EXPECT_TRUE(farewellsSoFar().empty());
}

// The command line names pid 1 as the parent while the real parent is this test. The server still
// expects the right pid and generation, so the missing hello comes from the proxy's own refusal.
TEST_F(ProxyEndingTest, AParentThatIsNotItsParentEndsItAtOnce) {
    auto process = start(1);
    ASSERT_TRUE(process);
    ASSERT_TRUE(runUntil([&] { return exited; }));
    EXPECT_EQ(hellos, 0);
}

}  // namespace
}  // namespace quorvi::app
