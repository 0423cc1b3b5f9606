// Launching desktop entries for real: a script stands in for the application and writes down how it
// was started (its parent, its session, its standard streams, its arguments).
#include "app/platform/linux/DesktopLauncher.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvi::app::platform {
namespace {

namespace fs = std::filesystem;

// Every test gets its own folder with a bin in it. The launched program is no child of the test,
// so it cannot be waited for; it reports through a file, which record() polls for.
class DesktopLauncherTest : public ::testing::Test {
protected:
    DesktopLauncherTest() {
        // mkdtemp writes the chosen name into this array, so it must be writable and not a string
        // literal.
        char pattern[] = "/tmp/quorvi-launch-XXXXXX";
        dir = ::mkdtemp(pattern);
        fs::create_directories(dir / "bin");
        // Records itself into the file its first argument names, written whole at once.
        writeProgram("recorder", "#!/bin/sh\n"
                                 "out=\"$1\"; shift\n"
                                 "s0=$(readlink /proc/$$/fd/0); s1=$(readlink /proc/$$/fd/1); s2=$(readlink /proc/$$/fd/2)\n"
                                 "fds=$(ls /proc/$$/fd | tr '\\n' ' ')\n"
                                 "{ echo \"$$\"; echo \"$PPID\"; cut -d' ' -f6 /proc/$$/stat;\n"
                                 "  echo \"$s0\"; echo \"$s1\"; echo \"$s2\"; echo \"$fds\"; printf '%s|' \"$@\"; echo; } > \"$out.tmp\"\n"
                                 "mv \"$out.tmp\" \"$out\"\n");
        // The fixture's folder comes first, so its programs are found before any of the same name
        // in the system's folders.
        searchPath = (dir / "bin").string() + ":/usr/bin:/bin";
    }
    ~DesktopLauncherTest() override { fs::remove_all(dir); }

    void writeProgram(const std::string& name, const std::string& text, fs::perms mode = fs::perms::owner_all) {
        // The unnamed stream is closed at the end of this statement. Linux refuses to run a file
        // that is still open for writing.
        std::ofstream(dir / "bin" / name) << text;
        fs::permissions(dir / "bin" / name, mode);
    }

    // The recorder's lines, once it has run.
    std::optional<std::vector<std::string>> record(const fs::path& file) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The script writes a temporary file and then renames it, so once the file exists it is
        // complete and can be read at once.
        while (!fs::exists(file)) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The exec line is the only part that differs between tests; the path is what %k turns into.
    DesktopEntry entry(std::string exec) {
        DesktopEntry e;
        e.id = "org.example.Rec";
        e.path = (dir / "rec.desktop").string();
        e.name = "Rec";
        e.exec = std::move(exec);
        return e;
    }

    fs::path dir;
    std::string searchPath;
};

TEST_F(DesktopLauncherTest, RunsDetachedInItsOwnSessionOnDevNull) {
    const fs::path out = dir / "started";
    // A descriptor of ours without close-on-exec must not reach the program.
    const int opened = ::open("/dev/zero", O_RDONLY);
    // dup2 never sets close-on-exec on the new descriptor. The fixed number makes it easy to find
    // in the program's own list.
    const int leaked = ::dup2(opened, 57);
    ::close(opened);
    ASSERT_EQ(leaked, 57);
    // Covers quoting and codes together: the quoted words stay one argument, %U disappears and %k
    // becomes the entry's path.
    const bool started = launchDesktopEntry(entry("recorder " + out.string() + " \"two words\" %U --k=%k"), "", searchPath);
    ::close(leaked);
    // Checked only after the descriptor is closed, so that a failure here does not leave it open
    // for later tests.
    ASSERT_TRUE(started);
    const auto lines = record(out);
    ASSERT_TRUE(lines);
    // The lines are, from 0: process, parent, session, the three standard streams, the open
    // descriptors and the arguments.
    ASSERT_EQ(lines->size(), 8u);
    EXPECT_NE(std::stoi((*lines)[1]), ::getpid()) << "the program is our child";
    EXPECT_NE(std::stoi((*lines)[2]), ::getsid(0)) << "the program shares our session";
    for (int fd = 3; fd <= 5; ++fd) EXPECT_EQ((*lines)[fd], "/dev/null") << "stream " << fd - 3;
    std::istringstream fds((*lines)[6]);
    for (std::string fd; fds >> fd;) EXPECT_NE(fd, "57") << (*lines)[6];
    // The script ends each argument with a bar, so an empty argument left behind by %U would show
    // as an extra one.
    EXPECT_EQ((*lines)[7], "two words|--k=" + (dir / "rec.desktop").string() + "|");
    // The intermediate process is reaped: no child of ours is left, running or a zombie.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(DesktopLauncherTest, RunsTheNamedAction) {
    const fs::path out = dir / "action";
    auto e = entry("recorder " + (dir / "main").string());
    // The action writes to a different file than the entry's main line, so the files tell which of
    // the two was run.
    e.actions.push_back(DesktopAction{"new-window", "New", {}, "", "recorder " + out.string() + " --new"});
    ASSERT_TRUE(launchDesktopEntry(e, "new-window", searchPath));
    const auto lines = record(out);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->back(), "--new|");
    EXPECT_FALSE(fs::exists(dir / "main"));
}

// The name becomes part of the test's name, so it has to be unique and made of letters and digits.
struct Refusal {
    std::string name;
    std::string exec;
    std::string tryExec;
    std::string action;
};

class DesktopLauncherRefusal : public DesktopLauncherTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(DesktopLauncherRefusal, StartsNothing) {
    writeProgram("not-a-program", "");  // executable, but not a format the kernel runs
    writeProgram("not-executable", "#!/bin/sh\ntouch \"$1\"\n", fs::perms::owner_read | fs::perms::owner_write);
    const fs::path out = dir / "ran";
    // The output path is added to every line, so a program that did start would leave that file.
    // With "recorder;touch" a shell would create it through touch; here that whole word is the
    // program's name, and none is found.
    auto e = entry(GetParam().exec + " " + out.string());
    e.tryExec = GetParam().tryExec;
    // In the ExecFails case the file is found and executable, and only the kernel refuses it, so
    // the failure has to be reported back from the process that tried.
    EXPECT_FALSE(launchDesktopEntry(e, GetParam().action, searchPath));
    EXPECT_FALSE(fs::exists(out));
    errno = 0;
    // A refusal must not leave a child behind either, not even one that has already ended.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopLauncherRefusal,
    ::testing::Values(Refusal{"TryExecMissing", "recorder", "no-such-program-here", ""},
                      Refusal{"TryExecNotExecutable", "recorder", "not-executable", ""},
                      Refusal{"ProgramMissing", "no-such-program-here", "", ""},
                      Refusal{"ProgramNotExecutable", "not-executable", "", ""},
                      Refusal{"ExecFails", "not-a-program", "", ""},
                      Refusal{"UnknownAction", "recorder", "", "no-such-action"},
                      Refusal{"NotACommandLine", "\"recorder", "", ""},
                      // A shell is never asked to read the line.
                      Refusal{"NoShell", "recorder;touch", "", ""}),
    [](const auto& info) { return info.param.name; });

TEST(FindExecutable, SkipsRelativeAndEmptyFolders) {
    // The two empty parts and the relative one are passed over, and the search still goes on to
    // /bin.
    EXPECT_EQ(findExecutable("sh", "::relative:/bin"), std::optional<std::string>("/bin/sh"));
    EXPECT_EQ(findExecutable("sh", "relative:"), std::nullopt);
    // A name with a slash is taken as a path, so the empty search path does not matter.
    EXPECT_EQ(findExecutable("/bin/sh", ""), std::optional<std::string>("/bin/sh"));
    EXPECT_EQ(findExecutable("", "/bin"), std::nullopt);
    // A directory usually has its execute bits set as well, so those bits alone do not make it a
    // program.
    EXPECT_EQ(findExecutable("/bin", "/"), std::nullopt);
}

}  // namespace
}  // namespace quorvi::app::platform
