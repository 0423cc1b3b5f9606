#include "app/platform/linux/ProcProcessTable.hpp"

#include "tests/net/support/LineProcess.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

namespace quorvi::app::platform {
namespace {

TEST(ProcessDescendants, ChainOfNineFromTheRealTable) {
    // Nine shells, each the parent of the next; each prints its pid before starting the next one.
    const std::string script =
        "echo $$; if [ $1 -gt 0 ]; then sh -c \"$0\" \"$0\" $(($1 - 1)) & wait; else exec sleep 60; fi";
    nettest::LineProcess chain({"sh", "-c", script, script, "8"});
    std::vector<std::int32_t> pids;
    for (int depth = 0; depth < 9; ++depth) {
        auto line = chain.read_line(std::chrono::seconds(10));
        ASSERT_TRUE(line) << "the shell at depth " << depth << " did not report its pid within 10 s";
        pids.push_back(std::stoi(*line));
    }
    ProcProcessTable table;
    const auto parents = table.parentMap();
    for (int depth = 1; depth < 9; ++depth) ASSERT_EQ(parents.at(pids[depth]), pids[depth - 1]) << depth;

    const auto found = expandDescendantPIDs({pids[0]}, parents, getpid());
    for (int depth = 0; depth < 8; ++depth) EXPECT_TRUE(found.contains(pids[depth])) << "depth " << depth << " in";
    EXPECT_FALSE(found.contains(pids[8])) << "depth 8 is beyond seven ancestors";

    // Starting from our own parent: we are its descendant but never counted, nor are 0 and 1.
    const auto fromParent = expandDescendantPIDs({getppid(), 1, 0, getpid()}, parents, getpid());
    EXPECT_FALSE(fromParent.contains(getpid()));
    EXPECT_FALSE(fromParent.contains(1));
    EXPECT_FALSE(fromParent.contains(0));
    EXPECT_TRUE(fromParent.contains(pids[0])) << "the chain's first shell is our child";
}

TEST(ProcessDescendants, WalkStopsAtLoopsGapsAndTheFirstProcesses) {
    struct Case {
        const char* what;
        std::set<std::int32_t> start;
        std::map<std::int32_t, std::int32_t> parents;
        std::set<std::int32_t> expected;
    } cases[] = {
        {"nothing to start from", {}, {{10, 2}, {11, 10}}, {}},
        {"a child of the start", {10}, {{10, 2}, {11, 10}, {12, 2}}, {10, 11}},
        {"a process that is its own parent", {10}, {{10, 2}, {11, 11}}, {10}},
        {"a gap in the table", {10}, {{10, 2}, {12, 11}}, {10}},
        {"children of 1 are not children of a start of 1", {1}, {{10, 1}, {11, 10}}, {}},
        {"our own process never counts", {10}, {{10, 2}, {99, 10}, {100, 99}}, {10, 100}},
    };
    for (const auto& c : cases) EXPECT_EQ(expandDescendantPIDs(c.start, c.parents, 99), c.expected) << c.what;
}

TEST(ProcStat, NameWithParenthesesIsReadRight) {
    // A program named "a) (b": the name runs to the last ')'.
    const auto dir = std::filesystem::temp_directory_path() / ("quorvi-stat-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto program = dir / "a) (b";
    std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
    {
        nettest::LineProcess odd({program.string(), "30"});
        ProcProcessTable table;
        std::optional<ProcessEntry> e;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The name is the program's once exec has happened.
        while (std::chrono::steady_clock::now() < deadline && (!(e = table.process(odd.pid())) || e->name != "a) (b"))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(e) << "no entry for the process";
        EXPECT_EQ(e->name, "a) (b");
        EXPECT_EQ(e->parent, getpid());
        EXPECT_GT(e->startTicks, 0u);
        EXPECT_EQ(table.parentMap().at(odd.pid()), getpid());
    }
    std::filesystem::remove_all(dir);

    struct Case {
        const char* line;
        bool valid;
    } lines[] = {
        {"12 (x) S 1 12 12 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 777 0", true},
        {"12 (x) S 1 12 12", false},  // cut short before the start time
        {"12 x) S 1 12 12 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 777 0", false},
        {"ab (x) S 1 12 12 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 777 0", false},
        {"", false},
    };
    for (const auto& l : lines) EXPECT_EQ(parseProcStat(l.line).has_value(), l.valid) << l.line;
    EXPECT_EQ(parseProcStat(lines[0].line)->startTicks, 777u);
}

// Polls the table until `done` holds for the process's entry (exec and user changes take a moment).
std::optional<ProcessEntry> entryOnce(ProcProcessTable& table, std::int32_t pid,
                                      const std::function<bool(const ProcessEntry&)>& done) {
    std::optional<ProcessEntry> e;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && (!(e = table.process(pid)) || !done(*e)))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return e;
}

ExecutableFile fileAt(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {std::filesystem::canonical(path).string(), static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino)};
}

TEST(ProcessOwner, UserAndExecutableOfAChild) {
    nettest::LineProcess child({"sleep", "60"});
    ProcProcessTable table;
    const auto e = entryOnce(table, child.pid(), [](const ProcessEntry& e) { return e.name == "sleep"; });
    ASSERT_TRUE(e && e->name == "sleep") << "the child did not run sleep within 10 s";
    EXPECT_EQ(e->uid, getuid());
    ASSERT_TRUE(e->executable);
    const auto sleepFile = fileAt("/proc/" + std::to_string(child.pid()) + "/exe");
    EXPECT_EQ(*e->executable, sleepFile);
    EXPECT_EQ(e->executable->path, std::filesystem::canonical(sleepFile.path).string());

    // This process runs another file: same device and inode only for the same file.
    const auto self = table.process(getpid());
    ASSERT_TRUE(self && self->executable);
    EXPECT_TRUE(self->executable->sameFile(fileAt("/proc/self/exe")));
    EXPECT_FALSE(self->executable->sameFile(*e->executable));
}

TEST(ProcessOwner, ACopyOfTheExecutableIsAnotherFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("quorvi-exe-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto copy = dir / "sleep";
    std::filesystem::copy_file("/bin/sleep", copy, std::filesystem::copy_options::overwrite_existing);
    const auto link = dir / "same-sleep";
    std::filesystem::remove(link);
    std::filesystem::create_hard_link(copy, link);
    {
        nettest::LineProcess byCopy({copy.string(), "60"});
        nettest::LineProcess byLink({link.string(), "60"});
        nettest::LineProcess original({"sleep", "60"});
        ProcProcessTable table;
        auto started = [](const ProcessEntry& e) { return e.executable && e.name.find("sleep") != std::string::npos; };
        const auto a = entryOnce(table, byCopy.pid(), started);
        const auto b = entryOnce(table, byLink.pid(), started);
        const auto c = entryOnce(table, original.pid(), started);
        ASSERT_TRUE(a && a->executable && b && b->executable && c && c->executable);
        EXPECT_TRUE(a->executable->sameFile(*b->executable)) << "a hard link is the same file";
        EXPECT_NE(a->executable->path, b->executable->path);
        EXPECT_FALSE(a->executable->sameFile(*c->executable)) << "a copy is another file";
    }
    std::filesystem::remove_all(dir);
}

TEST(ProcessOwner, AnotherUsersProcess) {
    if (getuid() != 0) GTEST_SKIP() << "starting a process of another user takes root";
    nettest::LineProcess other({"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "sleep", "60"});
    ProcProcessTable table;
    const auto e = entryOnce(table, other.pid(), [](const ProcessEntry& e) { return e.name == "sleep"; });
    ASSERT_TRUE(e && e->name == "sleep");
    EXPECT_EQ(e->uid, 65534u);
}

TEST(ProcessOwner, AProcessThatEndedHasNoEntry) {
    std::int32_t pid = 0;
    {
        nettest::LineProcess gone({"sleep", "60"});
        pid = gone.pid();
        ASSERT_TRUE(ProcProcessTable().process(pid));
        gone.signal(SIGKILL);
        EXPECT_EQ(gone.wait_exit(std::chrono::seconds(10)), -1);
    }
    EXPECT_FALSE(ProcProcessTable().process(pid));
    EXPECT_FALSE(ProcProcessTable().process(0));
    EXPECT_FALSE(ProcProcessTable().process(-1));
    EXPECT_FALSE(ProcProcessTable().startTicks(pid));
    EXPECT_FALSE(ProcProcessTable().startTicks(0));
}

TEST(ProcessOwner, StartTimeAloneIsTheEntrysStartTime) {
    ProcProcessTable table;
    const auto self = table.process(getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(table.startTicks(getpid()), self->startTicks);
    nettest::LineProcess later({"sleep", "60"});
    const auto e = entryOnce(table, later.pid(), [](const ProcessEntry& e) { return e.name == "sleep"; });
    ASSERT_TRUE(e);
    EXPECT_EQ(table.startTicks(later.pid()), e->startTicks);
    EXPECT_GE(e->startTicks, self->startTicks);
}

// The parents and start times a table keeps between readings follow what /proc says now.
TEST(ProcessParents, AChildWhoseParentEndsIsReadAgain) {
    // The shell starts a sleep, reports both pids and ends when told: its child goes to another parent.
    nettest::LineProcess shell({"sh", "-c", "sleep 60 & echo $$ $!; read x"});
    const auto line = shell.read_line(std::chrono::seconds(10));
    ASSERT_TRUE(line) << "the shell did not report within 10 s";
    const std::int32_t parent = std::stoi(*line);
    const std::int32_t child = std::stoi(line->substr(line->find(' ') + 1));
    ProcProcessTable table;
    ASSERT_EQ(table.parentMap().at(child), parent);
    shell.write_line("end");
    EXPECT_EQ(shell.wait_exit(std::chrono::seconds(10)), 0);
    const auto fresh = [&] { return ProcProcessTable().parentMap().at(child); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && fresh() == parent)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(fresh(), parent) << "the sleep was not given another parent within 10 s";
    const auto parents = table.parentMap();
    EXPECT_EQ(parents.at(child), fresh());
    EXPECT_FALSE(parents.contains(parent));
    kill(child, SIGKILL);
}

TEST(ProcessParents, NewAndEndedProcessesBetweenReadings) {
    ProcProcessTable table;
    table.parentMap();
    std::int32_t pid = 0;
    {
        nettest::LineProcess later({"sleep", "60"});
        pid = later.pid();
        EXPECT_EQ(table.parentMap().at(pid), getpid());
        EXPECT_EQ(table.startTicks(pid), ProcProcessTable().startTicks(pid));
        later.signal(SIGKILL);
        EXPECT_EQ(later.wait_exit(std::chrono::seconds(10)), -1);
    }
    EXPECT_FALSE(table.parentMap().contains(pid));
    EXPECT_FALSE(table.startTicks(pid));
}

// A folder shaped like procfs: a pid taken again is a new directory under the old name.
TEST(ProcessParents, APidTakenByAnotherProcessIsReadAgain) {
    const auto dir = std::filesystem::temp_directory_path() / ("quorvi-proc-reuse-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    const auto process = [&](const std::string& name, std::int32_t pid, std::int32_t parent, int start) {
        std::filesystem::create_directories(dir / name);
        std::ofstream(dir / name / "stat") << pid << " (x) S " << parent << " 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 "
                                           << start << " 0\n";
    };
    process("5", 5, 1, 100);
    process("10", 10, 5, 200);
    process("20", 20, 10, 300);
    ProcProcessTable table(dir.string());
    EXPECT_EQ(table.parentMap(), (std::map<std::int32_t, std::int32_t>{{5, 1}, {10, 5}, {20, 10}}));
    EXPECT_EQ(table.startTicks(10), 200u);

    // 10 ends and another process, child of 1, gets its number: 20 goes to 1 as well.
    process("new10", 10, 1, 400);
    std::filesystem::remove_all(dir / "10");
    std::filesystem::rename(dir / "new10", dir / "10");
    process("20", 20, 1, 300);  // the same directory, its stat rewritten
    EXPECT_EQ(table.parentMap(), (std::map<std::int32_t, std::int32_t>{{5, 1}, {10, 1}, {20, 1}}));
    EXPECT_EQ(table.startTicks(10), 400u);

    // 5 ends: 10, its child no more, is read again.
    process("10", 10, 5, 400);
    ProcProcessTable second(dir.string());
    EXPECT_EQ(second.parentMap(), (std::map<std::int32_t, std::int32_t>{{5, 1}, {10, 5}, {20, 1}}));
    std::filesystem::remove_all(dir / "5");
    process("10", 10, 1, 400);
    EXPECT_EQ(second.parentMap(), (std::map<std::int32_t, std::int32_t>{{10, 1}, {20, 1}}));
    std::filesystem::remove_all(dir);
}

TEST(ProcessOwner, ExecutablePathFollowsExec) {
    // A shell that runs sleep in its own place once told: same pid and start time, another file.
    nettest::LineProcess shell({"sh", "-c", "echo ready; read x; exec sleep 60"});
    ASSERT_TRUE(shell.read_line(std::chrono::seconds(10)));
    ProcProcessTable table;
    const auto before = table.executablePath(shell.pid());
    ASSERT_TRUE(before);
    EXPECT_EQ(before, table.process(shell.pid())->executable->path);
    const auto start = table.startTicks(shell.pid());
    shell.write_line("go");
    const auto e = entryOnce(table, shell.pid(), [](const ProcessEntry& e) { return e.name == "sleep"; });
    ASSERT_TRUE(e && e->executable);
    EXPECT_EQ(table.executablePath(shell.pid()), e->executable->path);
    EXPECT_NE(table.executablePath(shell.pid()), before);
    EXPECT_EQ(table.startTicks(shell.pid()), start);
    EXPECT_FALSE(table.executablePath(0));
}

TEST(ProcessOwner, AProcRootWithoutTheFilesGivesNothing) {
    // A table over a folder that merely looks like procfs: no status file, no entry.
    const auto dir = std::filesystem::temp_directory_path() / ("quorvi-proc-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "42");
    std::ofstream(dir / "42" / "stat") << "42 (x) S 1 42 42 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 777 0\n";
    ProcProcessTable table(dir.string());
    EXPECT_FALSE(table.process(42)) << "no status file";
    std::ofstream(dir / "42" / "status") << "Name:\tx\nUid:\t1000\t1000\t1000\t1000\n";
    const auto e = table.process(42);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->uid, 1000u);
    EXPECT_FALSE(e->executable) << "no exe link";
    std::ofstream(dir / "42" / "status", std::ios::trunc) << "Name:\tx\nUid:\tnone\n";
    EXPECT_FALSE(table.process(42)->uid);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvi::app::platform
