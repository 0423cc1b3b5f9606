// The operating system's name for the diagnostic report: os-release and uname.
#include "app/platform/linux/SystemInfo.hpp"

#include "tests/app/services/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace quorvi::app {
namespace {

TEST(SystemInfo, OsReleaseNames) {
    struct Row {
        const char* text;
        const char* name;
    };
    // PRETTY_NAME wins over NAME and VERSION. Without it the two are joined by a space, and NAME
    // alone stands by itself. Quotes of either kind are stripped, backslash escapes are resolved
    // and a carriage return before the newline is dropped. Text with no usable key gives an empty
    // name.
    const Row rows[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"# a comment\nNAME=Fedora\nVERSION='39 (Workstation)'\n", "Fedora 39 (Workstation)"},
        {"PRETTY_NAME=\"Quoted \\\"inner\\\" \\\\ text\"\r\n", "Quoted \"inner\" \\ text"},
        {"NAME=Alone\n", "Alone"},
        {"garbage without equals\n", ""},
        {"", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(platform::osReleaseName(row.text), row.name) << row.text;
}

TEST(SystemInfo, TheDistributionThenTheKernel) {
    testing::TempDir dir;
    testing::writeFile(dir / "os-release", "PRETTY_NAME=\"Test Linux 1\"\n");
    // The expected text is built from this machine's own uname answer, so the comparison holds on
    // whatever kernel runs the test.
    utsname kernel{};
    ASSERT_EQ(uname(&kernel), 0);
    EXPECT_EQ(platform::systemVersionText(dir / "os-release"),
              std::string("Test Linux 1; ") + kernel.sysname + " " + kernel.release + " " + kernel.machine);
    // No file: the system's own os-release, which names something.
    EXPECT_FALSE(platform::systemVersionText(dir / "missing").starts_with(";"));
}

}  // namespace
}  // namespace quorvi::app
