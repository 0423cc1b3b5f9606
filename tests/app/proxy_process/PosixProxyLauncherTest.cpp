/*
 * Runs small shell commands through the real launcher and checks how their ends are reported. A
 * launch hands back the process at once, while its exit callback arrives later as `runUntil` turns
 * the Qt event loop. Each test therefore launches, pumps, and then asks the kernel through
 * `reaped` whether the child was collected.
 */
#include "app/proxy/process/PosixProxyLauncher.hpp"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;

class PosixProxyLauncherTest : public ::testing::Test {
protected:
    // Runs the main loop until `done` holds.
    template <typename Done>
    bool runUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return true;
    }
    // ECHILD means the pid is no longer a child to wait for. An uncollected zombie gives false,
    // but this very call then reaps it, so a second call would give true.
    static bool reaped(pid_t pid) {
        errno = 0;
        return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
    }

    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    PosixProxyLauncher launcher{"/bin/sh"};
};

TEST_F(PosixProxyLauncherTest, ReportsAnExitOnceAndReapsIt) {
    int exits = 0;
    // "sh" becomes $0 and "a b" becomes $1, which shows that an argument with a space arrives
    // whole.
    auto process = launcher.launch("/bin/sh", {"-c", "test \"$1\" = 'a b' && exit 3", "sh", "a b"}, [&] { ++exits; });
    ASSERT_TRUE(process);
    EXPECT_GT(process->pid(), 0);
    ASSERT_TRUE(runUntil([&] { return exits > 0; }));
    EXPECT_FALSE(process->isRunning());
    EXPECT_TRUE(reaped(process->pid()));
    process->terminate();  // nothing once it ended
    QCoreApplication::processEvents();
    EXPECT_EQ(exits, 1);
}

TEST_F(PosixProxyLauncherTest, TerminateEndsARunningChild) {
    bool exited = false;
    // exec puts sleep in the shell's place, so the signal reaches it directly.
    auto process = launcher.launch("/bin/sh", {"-c", "exec sleep 60"}, [&] { exited = true; });
    ASSERT_TRUE(process);
    EXPECT_TRUE(process->isRunning());
    process->terminate();
    ASSERT_TRUE(runUntil([&] { return exited; }));
    EXPECT_TRUE(reaped(process->pid()));
}

TEST_F(PosixProxyLauncherTest, ADroppedProcessIsStillReaped) {
    bool exited = false;
    pid_t pid = 0;
    {
        // The handle is gone after this block, yet the callback must still come.
        auto process = launcher.launch("/bin/sh", {"-c", "exit 0"}, [&] { exited = true; });
        ASSERT_TRUE(process);
        pid = process->pid();
    }
    ASSERT_TRUE(runUntil([&] { return exited; }));
    EXPECT_TRUE(reaped(pid));
}

TEST_F(PosixProxyLauncherTest, AMissingExecutableLaunchesNothing) {
    EXPECT_FALSE(launcher.launch("/nonexistent/quorvi", {}, [] {}));
    EXPECT_FALSE(PosixProxyLauncher("/nonexistent/quorvi").executable());
    EXPECT_EQ(PosixProxyLauncher().executable(), std::filesystem::path("/proc/self/exe"));
}

}  // namespace
}  // namespace quorvi::app
