/*
 * Switches launching at login on and off against a temporary autostart folder and checks the
 * desktop entry that appears or goes away. The path in the written file is decoded again by
 * execArgument and compared with the one the manager was given, while validate puts the same file
 * through desktop-file-validate. Results, status, the file and the log are checked together,
 * because a failure has to show both in the returned value and in the log.
 */
#include "app/services/LaunchAtLoginManager.hpp"

#include "tests/app/services/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace quorvi::app {
namespace {

using testing::TempDir;
using testing::readFile;

using Status = LaunchAtLoginManager::Status;

// The Exec value's single argument, read back by the Desktop Entry rules: the string escapes
// first, then the quoting.
std::string execArgument(const std::string& entry) {
    std::istringstream in(entry);
    std::string value;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Exec=")) value = line.substr(5);
    }
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash in the path is escaped twice, so it stands as four in the file. This pass
        // turns four into two, and the unquoting pass below turns two into one. Any letter other
        // than s, n, t and r stands for itself.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char n = value[++i];
            unescaped += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
        } else {
            unescaped += value[i];
        }
    }
    EXPECT_TRUE(unescaped.size() >= 2 && unescaped.front() == '"' && unescaped.back() == '"') << unescaped;
    std::string argument;
    // Starts after the opening quote and stops before the closing one. Writing i + 1 < size() also
    // keeps an empty value from wrapping the unsigned bound.
    for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
        if (unescaped[i] == '\\') {
            argument += unescaped[++i];
        } else if (unescaped[i] == '%') {
            // A literal percent sign must be doubled in Exec, since a single one begins a field
            // code such as %u.
            EXPECT_EQ(unescaped[++i], '%');
            argument += '%';
        } else {
            argument += unescaped[i];
        }
    }
    return argument;
}

// desktop-file-validate's verdict on a file: its output, empty when valid.
std::string validate(const std::filesystem::path& file) {
    // The exit status is echoed after the tool's own output, so a valid file without remarks
    // yields exactly "status=0\n". A warning with status 0 still counts as a complaint. The path
    // is wrapped in single quotes and so must not contain one.
    const std::string command = "desktop-file-validate '" + file.string() + "' 2>&1; echo \"status=$?\"";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, pipe)) out += buf;
        ::pclose(pipe);
    }
    return out == "status=0\n" ? "" : out;
}

class LaunchAtLoginTest : public ::testing::Test {
protected:
    std::vector<std::string> logged() {
        std::vector<std::string> lines;
        for (const auto& e : logger.recentEntries(QuorviLogLevel::debug, 100)) {
            // The inner find locates the [STARTUP] tag, the outer one the "] " that ends it, and
            // adding 2 skips to the message. The time stamp is left out, so lines can be compared
            // as fixed text.
            lines.push_back(std::string(logLevelLabel(e.level)) + " " + e.category + " " +
                            e.formatted.substr(e.formatted.find("] ", e.formatted.find("[STARTUP]")) + 2));
        }
        return lines;
    }
    TempDir dir;
    QuorviLogger logger{dir / "logs/quorvi.log"};
    // Declared last because it is built from both the logger and the folder.
    LaunchAtLoginManager manager{logger, dir / "config/autostart", "/opt/Quorvi/bin/quorvi"};
};

TEST_F(LaunchAtLoginTest, OffWithNothingPresentLogsNothingAndIsDisabled) {
    EXPECT_EQ(manager.currentStatus(), Status::disabled);
    auto result = manager.setEnabled(false);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, Status::disabled);
    EXPECT_TRUE(logged().empty());
}

TEST_F(LaunchAtLoginTest, OnWritesAValidEntryThenOffRemovesIt) {
    struct Step {
        bool enable;
        Status status;
        std::string log;
    };
    const std::string path = (dir / "config/autostart/quorvi.desktop").string();
    // Switching on twice succeeds and logs the installation again. Switching off a second time
    // succeeds too, but logs nothing, as there is no entry left to remove.
    const Step steps[] = {{true, Status::enabled, "INFO  STARTUP Installed autostart entry at " + path},
                          {true, Status::enabled, "INFO  STARTUP Installed autostart entry at " + path},
                          {false, Status::disabled, "INFO  STARTUP Removed autostart entry"},
                          {false, Status::disabled, ""}};
    std::size_t expectedLines = 0;
    for (const Step& step : steps) {
        auto result = manager.setEnabled(step.enable);
        ASSERT_TRUE(result.has_value()) << result.error().description;
        EXPECT_EQ(*result, step.status);
        EXPECT_EQ(manager.currentStatus(), step.status);
        EXPECT_EQ(std::filesystem::exists(path), step.status == Status::enabled);
        // The logger keeps its entries across the steps, so the expected number adds up: 1, 2, 3
        // and still 3.
        if (!step.log.empty()) ++expectedLines;
        const auto lines = logged();
        ASSERT_EQ(lines.size(), expectedLines);
        if (!step.log.empty()) {
            EXPECT_EQ(lines.back(), step.log);
        }
        if (step.status == Status::enabled) {
            EXPECT_EQ(validate(path), "");
            EXPECT_EQ(execArgument(readFile(path)), "/opt/Quorvi/bin/quorvi");
        }
    }
}

TEST_F(LaunchAtLoginTest, PathWithBlankQuoteAndSpecialsRoundTripsThroughExec) {
    // Holds a blank, double quotes, a dollar sign, backticks, one backslash and %u, each of which
    // needs care in an Exec line. Left unescaped, %u would be read as a field code.
    const std::string odd = "/home/a b/My \"Apps\"/$HOME`x`\\y%u/quorvi";
    TempDir other;
    LaunchAtLoginManager oddManager(logger, other / "autostart", odd);
    ASSERT_TRUE(oddManager.setEnabled(true).has_value());
    const auto file = other / "autostart/quorvi.desktop";
    EXPECT_EQ(execArgument(readFile(file)), odd);
    EXPECT_EQ(validate(file), "");
}

TEST_F(LaunchAtLoginTest, FailuresAreReturnedAndLogged) {
    // The autostart folder cannot be made: a file stands in its place.
    std::filesystem::create_directories(dir / "config");
    testing::writeFile(dir / "config/autostart", "not a folder");
    auto result = manager.setEnabled(true);
    ASSERT_FALSE(result.has_value());
    // An entry cannot exist below a plain file, so the status stays disabled after the failed
    // attempt.
    EXPECT_EQ(manager.currentStatus(), Status::disabled);
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_TRUE(logged()[0].starts_with("ERROR STARTUP Failed to write autostart entry: ")) << logged()[0];

    // A path that cannot stand in an Exec line.
    TempDir other;
    // A relative path and one with a line break are both refused. Both managers share one folder,
    // so the disabled status also shows that neither attempt left an entry behind.
    for (const char* bad : {"relative/quorvi", "/opt/new\nline/quorvi"}) {
        LaunchAtLoginManager badManager(logger, other / "autostart", bad);
        EXPECT_FALSE(badManager.setEnabled(true).has_value()) << bad;
        EXPECT_EQ(badManager.currentStatus(), Status::disabled);
    }
}

TEST_F(LaunchAtLoginTest, OffThatCannotRemoveTheEntryReportsTheError) {
    // Something that cannot be removed as a file stands at the entry's path.
    std::filesystem::create_directories(dir / "config/autostart/quorvi.desktop/inside");
    // The status follows from something being present at the entry's path, even when it is a
    // folder. Since that folder is not empty, removing it as a file fails, and the error must be
    // returned with a description.
    EXPECT_EQ(manager.currentStatus(), Status::enabled);
    auto result = manager.setEnabled(false);
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().description.empty());
}

}  // namespace
}  // namespace quorvi::app
