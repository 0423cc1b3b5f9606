/*
 * These tests cover the log file on disk: when it is moved aside to quorvi.prev.log, how it comes
 * back after being deleted or cleared, and what happens when several writers share it. The size is
 * checked before a line is appended, so a file at the limit is rotated first, and one below it
 * takes the line even if that carries it past the limit. The later tests race threads and
 * processes over one path, start them together and then count lines and sizes. They rely on a
 * single previous generation: a second rotation would replace the full one with a nearly empty
 * file.
 */
#include "app/services/QuorviLogger.hpp"

#include "tests/app/services/support/TempDir.hpp"
#include "tests/net/support/LineProcess.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <barrier>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace quorvi::app {
namespace {

using testing::TempDir;
using testing::readFile;
using testing::writeFile;

// Splits at newlines and drops them. A last piece without a newline counts as a line, and empty
// text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(LoggerFileTest, FileOfExactlyTheLimitMovesAsideAndTheNextLineStartsTheNewFile) {
    TempDir dir;
    const std::string full(QuorviLogger::kMaxFileBytes, 'a');
    writeFile(dir / "quorvi.log", full);
    // An earlier previous file stands in the way, so the rotation has to replace it; only one old
    // generation is kept.
    writeFile(dir / "quorvi.prev.log", "older generation\n");
    QuorviLogger logger(dir / "quorvi.log");
    logger.info("APP", "first of the new file");
    logger.flush();
    // The previous file now has the size of the full log, not the 17 bytes written above, so it
    // was replaced and not appended to.
    EXPECT_EQ(std::filesystem::file_size(dir / "quorvi.prev.log"), QuorviLogger::kMaxFileBytes);
    const auto lines = linesOf(readFile(dir / "quorvi.log"));
    ASSERT_EQ(lines.size(), 1u);
    // This logger runs on the default clock, so the stamp is not known and only the end of the
    // line is compared.
    EXPECT_TRUE(lines[0].ends_with("[INFO ] [APP] first of the new file")) << lines[0];
}

TEST(LoggerFileTest, FileOneByteBelowTheLimitTakesTheLine) {
    TempDir dir;
    // One byte of room is enough: the file is below the limit when it is checked, so the whole
    // line goes in and the file ends up above the limit.
    writeFile(dir / "quorvi.log", std::string(QuorviLogger::kMaxFileBytes - 1, 'a'));
    QuorviLogger logger(dir / "quorvi.log");
    logger.info("APP", "still here");
    logger.flush();
    EXPECT_FALSE(std::filesystem::exists(dir / "quorvi.prev.log"));
    EXPECT_GT(std::filesystem::file_size(dir / "quorvi.log"), QuorviLogger::kMaxFileBytes);
}

TEST(LoggerFileTest, LogDeletedWhileRunningIsRecreatedWithoutRotation) {
    TempDir dir;
    QuorviLogger logger(dir / "quorvi.log");
    logger.info("APP", "before");
    logger.flush();
    // On Linux a file that is still open lives on without its name, so a logger that just kept
    // writing to its open file would lose "after". It has to notice that the path is gone and
    // create the file again.
    std::filesystem::remove(dir / "quorvi.log");
    logger.info("APP", "after");
    logger.flush();
    const auto lines = linesOf(readFile(dir / "quorvi.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("after"));
    EXPECT_FALSE(std::filesystem::exists(dir / "quorvi.prev.log"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "quorvi.log").c_str(), &st), 0);
    // The mask drops the file type bits. The recreated file must be readable and writable by its
    // owner alone, whatever the umask of the test run.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LoggerFileTest, ClearEmptiesTheFileKeepsPrevAndIdsGoOn) {
    TempDir dir;
    writeFile(dir / "quorvi.prev.log", "previous\n");
    QuorviLogger logger(dir / "quorvi.log");
    for (int i = 0; i < 5; ++i) logger.info("APP", "line");
    // No flush() comes before this, so clear() must also deal with lines that may still be waiting
    // to be written; none of the five may turn up in the file later.
    logger.clear();
    logger.info("APP", "after clear");
    logger.flush();
    EXPECT_EQ(readFile(dir / "quorvi.prev.log"), "previous\n");
    const auto lines = linesOf(readFile(dir / "quorvi.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("after clear"));
    const auto entries = logger.recentEntries(QuorviLogLevel::debug, 10);
    ASSERT_EQ(entries.size(), 1u);
    // Memory is emptied along with the file, but the counter is not reset: the five cleared lines
    // had ids 1 to 5, so the next is 6.
    EXPECT_EQ(entries[0].id, 6u);
}

// Writers of their own on one file, as the application and its proxy processes are: each its own
// open file (so its own flock), released together, each appending one line to a full file.
TEST(LoggerFileTest, WritersCrossingTheLimitTogetherRotateOnceAndKeepAFullPrev) {
    TempDir dir;
    // A small limit given straight to the writer keeps 200 rounds cheap.
    constexpr std::uint64_t kMax = 4096;
    const std::string full(kMax, 'f');
    for (int round = 0; round < 200; ++round) {
        writeFile(dir / "quorvi.log", full);
        // Removes the previous file of the last round, which would otherwise pass the size check
        // even if no rotation took place. Removing a file that is not there is no error.
        std::filesystem::remove(dir / "quorvi.prev.log");
        // The count must equal the number of threads, or arrive_and_wait() would never return.
        std::barrier start(3);
        std::vector<std::thread> writers;
        for (int w = 0; w < 3; ++w) {
            writers.emplace_back([&, w] {
                LogFileWriter writer(dir / "quorvi.log", kMax);
                start.arrive_and_wait();
                writer.append({"writer " + std::to_string(w)});
            });
        }
        for (auto& t : writers) t.join();
        // If a second writer rotated as well, the previous file would hold just a short line such
        // as "writer 0" instead of 4096 bytes.
        ASSERT_EQ(std::filesystem::file_size(dir / "quorvi.prev.log"), kMax) << "round " << round;
        // All three lines are in the new file, so none was written to the old one after it had
        // been moved aside.
        ASSERT_EQ(linesOf(readFile(dir / "quorvi.log")).size(), 3u) << "round " << round;
    }
}

// The same with processes: two, each with a logger of its own, log one line each into a file that
// is exactly full. The first to take the rotation lock rotates; the other finds a small file and
// appends: the previous generation is the whole former file.
TEST(LoggerFileTest, TwoProcessesCrossingTheLimitTogetherLeaveAFullPrev) {
    TempDir dir;
    constexpr std::uint64_t kMax = 4096;
    for (int round = 0; round < 10; ++round) {
        writeFile(dir / "quorvi.log", std::string(kMax, 'f'));
        std::filesystem::remove(dir / "quorvi.prev.log");
        std::vector<std::unique_ptr<nettest::LineProcess>> writers;
        for (int p = 0; p < 2; ++p) {
            // The arguments after "log" are the path, the writer's tag, the number of lines and
            // the size limit.
            writers.push_back(std::make_unique<nettest::LineProcess>(std::vector<std::string>{
                QUORVI_SERVICES_PEER, "log", (dir / "quorvi.log").string(), "p" + std::to_string(p), "1",
                std::to_string(kMax)}));
        }
        // Both processes are created before either is told to go, so the time it takes to start a
        // process does not pull the writers apart.
        for (auto& w : writers) w->write_line("go");
        for (auto& w : writers) ASSERT_EQ(w->wait_exit(std::chrono::seconds(60)), 0);
        ASSERT_EQ(std::filesystem::file_size(dir / "quorvi.prev.log"), kMax) << "round " << round;
        ASSERT_EQ(linesOf(readFile(dir / "quorvi.log")).size(), 2u) << "round " << round;
    }
}

// Four processes with a logger each append to one file at once: every line arrives once, whole.
TEST(LoggerFileTest, FourProcessesLinesAreEachWrittenOnceAndNeverTorn) {
    TempDir dir;
    // Only the current file is read below, so all 80,000 lines must fit under the default limit. A
    // line is at most 100 bytes with its newline, which makes about 8 MB.
    constexpr int kLines = 20000;
    std::vector<std::unique_ptr<nettest::LineProcess>> writers;
    for (int p = 0; p < 4; ++p) {
        writers.push_back(std::make_unique<nettest::LineProcess>(std::vector<std::string>{
            QUORVI_SERVICES_PEER, "log", (dir / "quorvi.log").string(), "p" + std::to_string(p), std::to_string(kLines)}));
    }
    for (auto& w : writers) w->write_line("go");
    for (auto& w : writers) ASSERT_EQ(w->wait_exit(std::chrono::seconds(120)), 0);
    // The whole line must match, down to exactly 60 closing x characters, so a line that was cut
    // short or mixed with another one fails. The groups catch the writer's tag and the line's
    // number.
    const std::regex shape(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[INFO \] \[TEST\] (p[0-3]) (\d+) x{60})");
    std::map<std::string, std::vector<int>> seen;
    for (const std::string& line : linesOf(readFile(dir / "quorvi.log"))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << "torn or foreign line: " << line;
        seen[m[1]].push_back(std::stoi(m[2]));
    }
    ASSERT_EQ(seen.size(), 4u);
    for (auto& [tag, numbers] : seen) {
        ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kLines)) << tag;
        // Sorting means that the order of arrival is not checked. With exactly 20,000 numbers,
        // each equal to its index after sorting, none can be missing or doubled.
        std::sort(numbers.begin(), numbers.end());
        for (int i = 0; i < kLines; ++i) ASSERT_EQ(numbers[static_cast<std::size_t>(i)], i) << tag;
    }
}

}  // namespace
}  // namespace quorvi::app
