/*
 * These tests cover how the logger turns a call into an entry: the message is trimmed and escaped,
 * given an id and a time stamp, kept in a ring in memory, written to the file and announced to an
 * observer. Most of them build a logger on a temporary directory and a fixed clock, so whole
 * formatted lines can be compared. File checks come after flush(), and observer checks come after
 * runPending() on a hand-driven executor, because announcements wait there until the test runs
 * them. Level conversion and the one-line description of the displays are checked without a
 * logger.
 */
#include "app/services/QuorviLogger.hpp"

#include "app/platform/fake/FakeScreens.hpp"
#include "app/support/ManualExecutor.hpp"
#include "tests/app/services/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

namespace quorvi::app {
namespace {

using testing::TempDir;
using testing::readFile;

// A wall clock standing at a set instant.
class FixedClock final : public WallClock {
public:
    WallTime now() const override { return time; }
    // Starts at the epoch; the fixture sets it before a test logs, and it stays put, so each entry
    // of a test bears the same stamp.
    WallTime time{};
};

// The instant 09:15:02.041 UTC on some day; the tests run with TZ=UTC.
WallTime at091502041() {
    using namespace std::chrono;
    // 1,700,000,000 leaves 80,000 when divided by 86,400, so taking that away gives a midnight in
    // UTC. Adding 33,302 seconds makes it 09:15:02, and the 41 milliseconds give the ".041" of the
    // expected lines.
    return WallTime(seconds(1'700'000'000 - 1'700'000'000 % 86400 + 9 * 3600 + 15 * 60 + 2) + milliseconds(41));
}

class LoggerEntriesTest : public ::testing::Test {
protected:
    // The expected stamps are spelled in UTC, so the process zone is set before anything is
    // logged; tzset() makes the C library take up the new TZ value.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        clock.time = at091502041();
    }
    TempDir dir;
    // Passed to the loggers, which are locals of the test bodies and so are gone before this
    // member is destroyed.
    FixedClock clock;
};

TEST(LogLevelTest, LabelsAndRawValues) {
    struct Row {
        QuorviLogLevel level;
        int raw;
        std::string_view label;
    };
    // The labels are padded to five characters, "INFO " and "WARN " with a blank, so the columns
    // after the level line up in the log.
    const Row rows[] = {{QuorviLogLevel::debug, 0, "DEBUG"},
                        {QuorviLogLevel::info, 1, "INFO "},
                        {QuorviLogLevel::warn, 2, "WARN "},
                        {QuorviLogLevel::error, 3, "ERROR"}};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(static_cast<int>(rows[i].level), rows[i].raw);
        EXPECT_EQ(logLevelLabel(rows[i].level), rows[i].label);
        EXPECT_EQ(logLevelFromRaw(rows[i].raw), rows[i].level);
        // kAllLogLevels must list the levels in the order of their raw values, since row i is
        // compared with element i.
        EXPECT_EQ(kAllLogLevels[i], rows[i].level);
    }
    // The raw values run from 0 to 3; the nearest numbers outside, -1 and 4, must give no level
    // instead of an enum value without a name.
    EXPECT_EQ(logLevelFromRaw(-1), std::nullopt);
    EXPECT_EQ(logLevelFromRaw(4), std::nullopt);
    // Filtering by a minimum level rests on the levels comparing by severity.
    EXPECT_LT(QuorviLogLevel::info, QuorviLogLevel::warn);
}

TEST_F(LoggerEntriesTest, FormatsTrimmedLinesInMemoryAndOnDisk) {
    // The test does not create the "logs" folder, so the file check below also shows that the
    // logger makes the parent directory.
    QuorviLogger logger(dir / "logs/quorvi.log", clock);
    logger.info("INPUT", "  \t FullDesktopSystemShortcutTap started \n ");
    // A no-break space in front and an ideographic space behind: trimming must know Unicode blanks
    // of several UTF-8 bytes, not just the ASCII ones.
    logger.log(QuorviLogLevel::debug, "UI", "\u00A0ready\u3000");
    logger.log(QuorviLogLevel::error, "APP", "boom");
    logger.flush();
    const auto entries = logger.recentEntries(QuorviLogLevel::debug, 10);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].formatted, "[09:15:02.041] [INFO ] [INPUT] FullDesktopSystemShortcutTap started");
    EXPECT_EQ(entries[0].category, "INPUT");
    EXPECT_EQ(entries[0].level, QuorviLogLevel::info);
    EXPECT_EQ(entries[1].formatted, "[09:15:02.041] [DEBUG] [UI] ready");
    EXPECT_EQ(entries[2].formatted, "[09:15:02.041] [ERROR] [APP] boom");
    // The file holds the same text as the entries in memory, in the order of logging, each line
    // ended by one newline.
    EXPECT_EQ(readFile(dir / "logs/quorvi.log"),
              entries[0].formatted + "\n" + entries[1].formatted + "\n" + entries[2].formatted + "\n");
}

TEST_F(LoggerEntriesTest, BlankMessageTakesNoIdAndWritesNothing) {
    QuorviLogger logger(dir / "quorvi.log", clock);
    ManualExecutor mainThread;
    int announced = 0;
    logger.setOnEntryAppended(mainThread, [&](const QuorviLogEntry&) { ++announced; });
    // The last case is made of a line separator and a no-break space, so a message of nothing but
    // Unicode blanks counts as blank too.
    for (const char* blank : {"", "   ", "\n\r\t ", "\u2028\u00A0"}) {
        logger.warn("APP", blank);
    }
    logger.flush();
    // Runs whatever was posted; without this the counter would stay 0 even if a blank message had
    // been announced.
    mainThread.runPending();
    EXPECT_TRUE(logger.recentEntries(QuorviLogLevel::debug, 10).empty());
    // Blank messages do not even create the file.
    EXPECT_FALSE(std::filesystem::exists(dir / "quorvi.log"));
    EXPECT_EQ(announced, 0);
    logger.info("APP", "first");
    // The first real message gets id 1, which shows that the four blank ones used up no number.
    EXPECT_EQ(logger.recentEntries(QuorviLogLevel::debug, 10).at(0).id, 1u);
}

TEST_F(LoggerEntriesTest, RingKeepsTheNewest2000) {
    QuorviLogger logger(dir / "quorvi.log", clock);
    // One more than the ring holds: ids 1 to 2001 are given out and id 1 is pushed out, so 2 to
    // 2001 remain.
    for (int i = 0; i < 2001; ++i) logger.info("APP", "line " + std::to_string(i));
    // The limit is above the ring's capacity, so the size of the result is set by the ring and not
    // by the request.
    const auto entries = logger.recentEntries(QuorviLogLevel::debug, 5000);
    ASSERT_EQ(entries.size(), 2000u);
    EXPECT_EQ(entries.front().id, 2u);
    EXPECT_EQ(entries.back().id, 2001u);
}

TEST_F(LoggerEntriesTest, RecentEntriesFiltersByLevelAndKeepsTheLastOnesOldestFirst) {
    QuorviLogger logger(dir / "quorvi.log", clock);
    std::vector<std::uint64_t> expectedWarnIds;
    for (int i = 1; i <= 2000; ++i) {
        // The multiples of 66 up to 2000 are 66, 132 and so on to 1980, thirty in all. They
        // alternate between warn and error, starting with warn, which makes fifteen of each. As
        // the logger is new, the loop counter equals the entry's id.
        if (i % 66 == 0 && expectedWarnIds.size() < 30) {
            logger.log(expectedWarnIds.size() % 2 ? QuorviLogLevel::error : QuorviLogLevel::warn, "APP", "bad");
            expectedWarnIds.push_back(static_cast<std::uint64_t>(i));
        } else {
            logger.log(i % 2 ? QuorviLogLevel::debug : QuorviLogLevel::info, "APP", "ok");
        }
    }
    ASSERT_EQ(expectedWarnIds.size(), 30u);
    // The level is a minimum, so errors come back along with warnings. The thirty are spread over
    // the whole ring, so the search must go past the many lower entries between them.
    const auto warnings = logger.recentEntries(QuorviLogLevel::warn, 500);
    std::vector<std::uint64_t> ids;
    for (const auto& e : warnings) ids.push_back(e.id);
    EXPECT_EQ(ids, expectedWarnIds);
    const auto newest = logger.recentEntries(QuorviLogLevel::debug, 500);
    ASSERT_EQ(newest.size(), 500u);
    // The newest 500 of 2000 are ids 1501 to 2000, and they come oldest first.
    EXPECT_EQ(newest.front().id, 1501u);
    EXPECT_EQ(newest.back().id, 2000u);
    // Fifteen errors are stored, so here the limit cuts the result to three.
    EXPECT_EQ(logger.recentEntries(QuorviLogLevel::error, 3).size(), 3u);
}

TEST_F(LoggerEntriesTest, ObserverRunsOnTheMainThreadInIdOrder) {
    QuorviLogger logger(dir / "quorvi.log", clock);
    ManualExecutor mainThread;
    std::vector<std::uint64_t> seen;
    std::vector<std::thread::id> threads;
    // The vectors need no lock: the observer runs inside runPending(), which this test calls on
    // its own thread after the logging threads have ended.
    logger.setOnEntryAppended(mainThread, [&](const QuorviLogEntry& e) {
        seen.push_back(e.id);
        threads.push_back(std::this_thread::get_id());
    });
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t) {
        loggers.emplace_back([&logger, t] {
            for (int i = 0; i < 500; ++i) logger.info("APP", "thread " + std::to_string(t));
        });
    }
    // Every log call has returned before the executor is run, so one runPending() finds all 2000
    // announcements.
    for (auto& th : loggers) th.join();
    mainThread.runPending();
    ASSERT_EQ(seen.size(), 2000u);
    // Ids start at 1, so seen[0] must be 1 and seen[1999] must be 2000. A gap, a double or a swap
    // between threads fails at the first wrong place.
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i + 1);
    for (auto id : threads) ASSERT_EQ(id, std::this_thread::get_id());
}

TEST_F(LoggerEntriesTest, ObserverCurrentAtLogTimeIsTheOneCalled) {
    QuorviLogger logger(dir / "quorvi.log", clock);
    ManualExecutor mainThread;
    std::vector<std::string> calls;
    logger.setOnEntryAppended(mainThread, [&](const QuorviLogEntry& e) { calls.push_back("old " + std::to_string(e.id)); });
    logger.info("APP", "one");
    logger.setOnEntryAppended(mainThread, [&](const QuorviLogEntry& e) { calls.push_back("new " + std::to_string(e.id)); });
    logger.info("APP", "two");
    // An empty function removes the observer, so "three" is announced to nobody.
    logger.setOnEntryAppended(mainThread, {});
    logger.info("APP", "three");
    // Nothing has run until now. Entry 1 still goes to the first observer although it was replaced
    // in the meantime, because the observer is chosen when the entry is logged, not when the
    // announcement runs.
    mainThread.runPending();
    EXPECT_EQ(calls, (std::vector<std::string>{"old 1", "new 2"}));
}

// Peer-chosen text (a device name, a window title) must not forge lines in a support report.
TEST_F(LoggerEntriesTest, ControlCharactersAreEscapedSoEveryEntryIsOneLine) {
    struct Case {
        std::string message;
        std::string shown;
    };
    // Trimming comes first, so the leading newline of the first case vanishes, while one inside
    // the text is shown as a backslash and an n. Carriage returns and newlines get these short
    // forms; the other control characters become \x and two upper-case hex digits, a tab thus
    // \x09. The explicit length 8 keeps the text after the NUL, and a byte that is not valid UTF-8
    // becomes U+FFFD.
    const Case cases[] = {
        {"\n[09:00:00.000] [ERROR] [APP] x", "[09:15:02.041] [INFO ] [APP] [09:00:00.000] [ERROR] [APP] x"},
        {"name\n[09:00:00.000] [ERROR] [APP] x", "[09:15:02.041] [INFO ] [APP] name\\n[09:00:00.000] [ERROR] [APP] x"},
        {"a\r\nb", "[09:15:02.041] [INFO ] [APP] a\\r\\nb"},
        {"tab\there\x01\x1b[31m", "[09:15:02.041] [INFO ] [APP] tab\\x09here\\x01\\x1B[31m"},
        {std::string("nul\0byte", 8), "[09:15:02.041] [INFO ] [APP] nul\\x00byte"},
        {"bad \xff utf8", "[09:15:02.041] [INFO ] [APP] bad \uFFFD utf8"},
    };
    for (const Case& c : cases) {
        // A new directory for each case, so the file holds this one line and can be compared as a
        // whole.
        TempDir caseDir;
        QuorviLogger logger(caseDir / "quorvi.log", clock);
        logger.info("APP", c.message);
        logger.flush();
        const auto entries = logger.recentEntries(QuorviLogLevel::debug, 10);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].formatted, c.shown);
        EXPECT_EQ(readFile(caseDir / "quorvi.log"), c.shown + "\n");
    }
}

using platform::FakeScreens;

TEST(DescribeDisplaysTest, Table) {
    EXPECT_EQ(QuorviLogger::describeActiveDisplays(FakeScreens()), "none");
    EXPECT_EQ(QuorviLogger::describeActiveDisplays(FakeScreens({{1, true, 0, 0, 1512, 982}})), "id=1(MAIN) 0,0 1512x982");
    // Fractions are cut towards zero, not rounded: 1512.9 gives 1512, and -200.7 gives -200 where
    // rounding down would give -201.
    EXPECT_EQ(QuorviLogger::describeActiveDisplays(
                  FakeScreens({{1, true, 0, 0, 1512.9, 982.5}, {3, false, 1512, -200.7, 2560, 1440}})),
              "id=1(MAIN) 0,0 1512x982 | id=3(EXT) 1512,-200 2560x1440");
}

}  // namespace
}  // namespace quorvi::app
