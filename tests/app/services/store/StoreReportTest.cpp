// The central store's support actions: the diagnostic report's lines and log tail, no password in
// it, the copy, the clear and the reveal of the log file.
#include "app/store/DiagnosticReport.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

namespace quorvi::app::testing {
namespace {

using ::testing::ElementsAre;
using Kind = RemoteSessionPhase::Kind;

// Checks the text of the diagnostic report by position and the actions around it: copying it,
// clearing the log and revealing the log file. linesOf() cuts the text into lines, the first ten
// being the header with its separator and the rest the log tail. Lines are written through the
// rig's logger and read back from the report, the log text or the store's logEntries(), which is
// brought up to date by work on the main thread and so needs runPending() first.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline() adds no empty entry for a final line break, so the number of lines equals the
    // number of log entries when the tail is counted.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class StoreReportTest : public ::testing::Test {
protected:
    l10ntest::LanguageScope english{AppLanguage::en};
    StoreRig rig;
};

TEST_F(StoreReportTest, TheHeaderHasItsEightLabelledLinesAndTheSeparator) {
    ASSERT_TRUE(rig.start());
    // Four devices but two sessions, so that the counts in the State line differ and a mix-up
    // between them would show.
    rig.neighbours.deviceBook.plant({.id = "a", .target = "10.0.0.1"});
    rig.neighbours.deviceBook.plant({.id = "b", .target = "10.0.0.2"});
    rig.neighbours.deviceBook.plant({.id = "c", .target = "10.0.0.3"});
    rig.neighbours.deviceBook.plant({.id = "d", .target = "10.0.0.4"});
    rig.addSession("office", {Kind::connected, ""}, 3)->setAlias("Office Mac");
    // An idle session is left out of the Role line and of activeSessions, yet its windows count: 3
    // + 2 gives totalWindows=5.
    rig.addSession("idle", {Kind::idle, ""}, 2);
    // Sets the flag without starting a host, so no port was bound and the Role line shows the
    // configured 39481.
    rig.state->setIsHostRunning(true);
    rig.state->setActiveStreamCount(2);
    rig.state->setCaptureScheme(CaptureScheme::virtualDisplay);
    rig.state->setHasScreenRecordingPermission(true);
    rig.state->setHasDirectCapturePermission(false);
    rig.state->setHasAccessibilityPermission(true);

    const auto lines = linesOf(rig.state->diagnosticReportText());
    // An assertion that ends the test, because begin() + 10 below would run past the end of a
    // shorter report.
    ASSERT_GE(lines.size(), 10u);
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 10),
                ElementsAre("=== Quorvi Diagnostic Report ===", "Version: v0.1.0", "OS: Test OS 1; Linux 6.0 x86_64",
                            "Role: Host(port=39481, streams=2) + MultiClient[Office Mac(3w)]", "Scheme: virtual",
                            "Permissions: Screen=true, Direct=false, AX=true",
                            "State: savedDevices=4 activeSessions=1 totalWindows=5",
                            "Displays: id=1(MAIN) 0,0 1920x1080",
                            "LogFile: " + rig.logger->logFile().string(), std::string(33, '=')));
}

TEST_F(StoreReportTest, RoleLines) {
    struct Row {
        const char* name;
        std::optional<DiagnosticReport::HostPart> host;
        std::vector<DiagnosticReport::ClientPart> clients;
        const char* role;
    };
    const Row rows[] = {
        {"nothing runs", std::nullopt, {}, "Idle"},
        {"the host alone", DiagnosticReport::HostPart{39481, 0}, {}, "Host(port=39481, streams=0)"},
        {"two clients, no blank after the comma", std::nullopt, {{"A", 1}, {"B", 0}}, "MultiClient[A(1w),B(0w)]"},
    };
    for (const Row& row : rows) {
        // The report is filled by hand here, without a store, so the role text is tested for its
        // format alone.
        DiagnosticReport report;
        report.host = row.host;
        report.clients = row.clients;
        EXPECT_EQ(report.roleText(), row.role) << row.name;
    }
    DiagnosticReport versioned;
    versioned.version = "v2.0.1";
    EXPECT_EQ(linesOf(versioned.text())[1], "Version: v2.0.1") << "no second v";
    // A connecting session is listed, but does not count as active.
    ASSERT_TRUE(rig.start());
    // No alias and no windows, so the entry is just (0w). Unlike the idle session in the header
    // test, a connecting one does appear in the Role line.
    rig.addSession("a", {Kind::connecting, ""});
    const auto lines = linesOf(rig.state->diagnosticReportText());
    EXPECT_EQ(lines[3], "Role: MultiClient[(0w)]");
    EXPECT_EQ(lines[6], "State: savedDevices=0 activeSessions=0 totalWindows=0");
}

TEST_F(StoreReportTest, TheLogTailIsTheNewestFiveHundredAtTheChosenLevel) {
    ASSERT_TRUE(rig.start());
    rig.state->setSelectedLogLevel(QuorviLogLevel::warn);
    // These lie below the chosen level, so the tail has nothing to show.
    for (int i = 0; i < 3; ++i) rig.logger->log(QuorviLogLevel::info, "TEST", "info " + std::to_string(i));
    std::string text = rig.state->diagnosticReportText();
    EXPECT_TRUE(text.ends_with(std::string(33, '=') + "\n\n")) << "no line at the level: an empty line";

    // 520 warnings and the error below make 521 entries at the level. The newest 500 drop the
    // first 21, warn 0 to warn 20, so the tail begins with warn 21, has warn 519 at index 498 and
    // the error at 499. The debug lines in between must not use up places, so the level has to be
    // applied before the cut to 500.
    for (int i = 0; i < 520; ++i) {
        rig.logger->log(QuorviLogLevel::warn, "TEST", "warn " + std::to_string(i));
        rig.logger->log(QuorviLogLevel::debug, "TEST", "debug " + std::to_string(i));
    }
    rig.logger->log(QuorviLogLevel::error, "TEST", "two\nlines");
    text = rig.state->diagnosticReportText();
    const auto lines = linesOf(text);
    const auto separator = std::find(lines.begin(), lines.end(), std::string(33, '='));
    ASSERT_NE(separator, lines.end());
    const std::vector<std::string> tail(separator + 1, lines.end());
    ASSERT_EQ(tail.size(), 500u);
    EXPECT_TRUE(tail.front().ends_with("[WARN ] [TEST] warn 21")) << tail.front();
    EXPECT_TRUE(tail[498].ends_with("warn 519")) << tail[498];
    // Each entry as the logger formatted it (inner line breaks written as "\n").
    EXPECT_TRUE(tail[499].ends_with("[ERROR] [TEST] two\\nlines")) << tail[499];
    // Exactly one line break closes a tail that has entries, unlike the empty line that stands for
    // an empty tail.
    EXPECT_TRUE(text.ends_with("lines\n"));
    EXPECT_EQ(text.find("debug"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

// No password reaches the report, even when a log line happened to carry one.
TEST_F(StoreReportTest, NoPasswordReachesTheReport) {
    // Four sources of passwords are covered: this drawn one, a saved device's, the quick
    // connection's and the one typed for the diagnosis.
    rig.pinDraw = 271828;
    ASSERT_TRUE(rig.start());
    rig.neighbours.deviceBook.plant({.id = "a", .target = "10.0.0.1", .savedPassword = "saved-secret"});
    rig.state->setQuickConnectPassword("quick-secret");
    rig.state->setDiagPasswordInput("typed-secret");
    for (const char* secret : {"271828", "saved-secret", "quick-secret", "typed-secret"})
        rig.logger->log(QuorviLogLevel::warn, "TEST", std::string("a line with ") + secret + " inside");
    // The lowest level used here, so the four warnings are sure to be part of the tail.
    rig.state->setSelectedLogLevel(QuorviLogLevel::debug);
    const std::string text = rig.state->diagnosticReportText();
    for (const char* secret : {"271828", "saved-secret", "quick-secret", "typed-secret"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // Without this check the test would also pass if the lines were missing altogether. It shows
    // that the line is kept and only the password in it is masked.
    EXPECT_NE(text.find("a line with ****** inside"), std::string::npos);
}

TEST_F(StoreReportTest, CopyPutsTheReportOnTheClipboardAsOurOwnChange) {
    ASSERT_TRUE(rig.start());
    // Leaves just the calls made by the copy in the log.
    rig.neighbours.log.clear();
    rig.state->copyDiagnosticLogs();
    ASSERT_EQ(rig.pasteboard.writes, 1);
    EXPECT_TRUE(rig.pasteboard.text->starts_with("=== Quorvi Diagnostic Report ===\n"));
    // The clipboard sync is told to skip this change, so the copied report is not treated as new
    // content to be shared.
    EXPECT_THAT(rig.neighbours.log.texts(), ElementsAre("ClipboardSyncManager.ignoreCurrentPasteboardChange([])"));
    EXPECT_EQ(rig.state->statusLog(), "[Logs] Copied diagnostic logs to clipboard");
    rig.state->copyDiagnosticLogs();
    const std::string log = rig.logText();
    std::size_t count = 0;
    // Each search begins one character after the last hit, so every occurrence is counted once.
    for (auto at = log.find("Copied diagnostic logs"); at != std::string::npos; at = log.find("Copied diagnostic logs", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << "a repeated status line is logged once";
}

TEST_F(StoreReportTest, ClearEmptiesTheLogButKeepsThePreviousGeneration) {
    ASSERT_TRUE(rig.start());
    // The inner block below closes the stream at once, so the text is on disk before the clear
    // runs.
    const auto previous = rig.logger->logFile().parent_path() / "quorvi.prev.log";
    { std::ofstream(previous) << "older run\n"; }
    rig.logger->log(QuorviLogLevel::info, "TEST", "before the clear");
    rig.mainThread.runPending();
    ASSERT_FALSE(rig.state->logEntries().empty());

    rig.state->clearDiagnosticLogs();
    rig.mainThread.runPending();
    // The one entry left is the status line of the clear itself, written after the log was
    // emptied. The file is checked the same way below.
    ASSERT_EQ(rig.state->logEntries().size(), 1u);
    EXPECT_TRUE(rig.state->logEntries().front().formatted.ends_with("[Logs] Cleared diagnostic logs"));
    EXPECT_EQ(linesOf(rig.logText()).size(), 1u) << rig.logText();
    EXPECT_EQ(readFile(previous), "older run\n");

    // The status line is unchanged from the first clear, so it is not logged again and this time
    // nothing at all remains.
    rig.state->clearDiagnosticLogs();
    rig.mainThread.runPending();
    EXPECT_TRUE(rig.state->logEntries().empty()) << "the same status line is not logged again";
}

TEST_F(StoreReportTest, RevealSelectsTheLogFileOrOpensItsFolder) {
    ASSERT_TRUE(rig.start());
    rig.logger->log(QuorviLogLevel::info, "TEST", "a line");
    // The logger may still hold the line back; after the flush the file is there to be selected.
    rig.logger->flush();
    rig.state->revealLogFileInFinder();
    // With the file gone there is nothing to select, so the second call falls back to the folder
    // that held it.
    std::filesystem::remove(rig.logger->logFile());
    rig.state->revealLogFileInFinder();
    EXPECT_THAT(rig.fileReveal.calls, ElementsAre("showItem(" + rig.logger->logFile().string() + ")",
                                                  "openFolder(" + rig.logger->logFile().parent_path().string() + ")"));
}

}  // namespace
}  // namespace quorvi::app::testing
