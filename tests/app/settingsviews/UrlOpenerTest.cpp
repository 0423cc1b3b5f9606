// Which addresses reach the desktop's opener, and that `xdg-open` gets the address as its one
// argument, without a shell: a recording opener writes down the arguments it was started with.
#include "app/platform/linux/XdgUrlOpener.hpp"
#include "tests/app/services/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace quorvi::app::testing {
namespace {

TEST(UrlOpener, OnlyWebAddressesWithAHost) {
    const struct {
        const char* url;
        bool web;
    } rows[] = {
        {"https://github.com/quorvi/quorvi", true},
        {"http://127.0.0.1:8080/x?y=1#z", true},
        {"HTTPS://EXAMPLE.TEST/", true},
        {"", false},
        {"https://", false},
        {"https:///path", false},
        {"ftp://example.test/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:a@b.test", false},
        {"-https://example.test", false},
        {"--help", false},
        {"https://example.test/a b", false},
        {"https://example.test/\n--new-window", false},
        {"https://example.test/\t", false},
        {"https://example.test/\x7f", false},
        {"example.test", false},
    };
    for (const auto& row : rows) EXPECT_EQ(platform::isWebUrl(row.url), row.web) << row.url;
}

// Waits (generously) until the recording opener has written its line.
std::string waitForRecord(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = readFile(file);
        if (text.ends_with("\n")) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return readFile(file);
}

TEST(XdgUrlOpener, HandsTheAddressOverAsItsOneArgument) {
    TempDir dir;
    const auto record = dir.path() / "record";
    const auto opener = dir.path() / "xdg-open";
    {
        std::ofstream script(opener);
        script << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << record.string() << ".tmp'\nmv '"
               << record.string() << ".tmp' '" << record.string() << "'\n";
    }
    ::chmod(opener.c_str(), 0700);
    platform::XdgUrlOpener open(opener.string());
    // Characters a shell would act on stay part of the one argument.
    const std::string url = "https://example.test/a;touch%20x$(id)&b='c'";
    ASSERT_TRUE(open.open(url));
    EXPECT_EQ(waitForRecord(record), "1|" + url + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
}

TEST(XdgUrlOpener, RefusesWhatIsNoWebAddressAndAMissingOpener) {
    TempDir dir;
    platform::XdgUrlOpener missing((dir.path() / "no-such-opener").string());
    EXPECT_FALSE(missing.open("https://example.test/"));
    platform::XdgUrlOpener any("/bin/true");
    EXPECT_FALSE(any.open("file:///etc/passwd"));
    EXPECT_FALSE(any.open("--version"));
    EXPECT_TRUE(any.open("https://example.test/"));
}

}  // namespace
}  // namespace quorvi::app::testing
