/*
 * Checks the strings that give a proxy its identity: the cleaned title, the key made fit for file
 * names, the name of one launch, the desktop entry and the command line. They build on each other,
 * as the safe key goes into the identity and the identity into the entry. Nearly everything is
 * compared as plain text; the golden entry is also written to a temporary folder and run through
 * desktop-file-validate, which must be installed.
 */
#include "app/proxy/process/DockProxyIdentity.hpp"

#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace quorvi::app {
namespace {

struct TitleRow {
    std::string raw;
    std::string clean;
};

class SanitizedTitle : public ::testing::TestWithParam<TitleRow> {};

TEST_P(SanitizedTitle, CleansAsTheTaskbarShowsIt) {
    EXPECT_EQ(DockProxyIdentity::sanitizedDockTitle(GetParam().raw), GetParam().clean);
}

// Outer blanks are trimmed first and leading dots after that, with no second trim: " ..Notes"
// gives "Notes" but ". Notes" keeps its blank. A title left empty becomes "Remote Window". Each
// line-break character turns into its own blank, so "\r\n" gives two, while a NUL is dropped and
// an invalid byte is replaced.
INSTANTIATE_TEST_SUITE_P(
    Rows, SanitizedTitle,
    ::testing::Values(TitleRow{"Mail: Inbox / Sent", "Mail\xEF\xBC\x9A Inbox \xEF\xBC\x8F Sent"},
                      TitleRow{" \n\t \r\n ", "Remote Window"}, TitleRow{"...", "Remote Window"},
                      TitleRow{"", "Remote Window"}, TitleRow{" ..Notes", "Notes"}, TitleRow{". Notes", " Notes"},
                      TitleRow{std::string(70, 'a'), std::string(64, 'a')},
                      // The cut ends in blanks: they go too.
                      TitleRow{std::string(60, 'b') + "     tail", std::string(60, 'b')},
                      // 64 user-perceived characters, each of two code points.
                      TitleRow{[] {
                                   std::string s;
                                   for (int i = 0; i < 70; ++i) s += "e\xCC\x81";
                                   return s;
                               }(),
                               [] {
                                   std::string s;
                                   // The expected title is 192 bytes long, which shows that the
                                   // limit of 64 counts neither bytes nor code points.
                                   for (int i = 0; i < 64; ++i) s += "e\xCC\x81";
                                   return s;
                               }()},
                      TitleRow{"one\ntwo", "one two"}, TitleRow{"one\r\ntwo", "one  two"},
                      TitleRow{std::string("a\0b", 3), "ab"}, TitleRow{"x\xFFy", "x\xEF\xBF\xBDy"}));

struct KeyRow {
    std::string appKey;
    std::string safe;
};

class SafeKey : public ::testing::TestWithParam<KeyRow> {};

TEST_P(SafeKey, KeepsOnlyPortableFileNameCharacters) {
    EXPECT_EQ(DockProxyIdentity::safeKey(GetParam().appKey), GetParam().safe);
}

// Each code point outside the allowed set gives one underscore, whatever its length in bytes: the
// four-byte character in the third row becomes a single "_". Dots are kept, and the result is cut
// at 100 characters.
INSTANTIATE_TEST_SUITE_P(Rows, SafeKey,
                         ::testing::Values(KeyRow{"A1B2::win-42", "A1B2__win-42"}, KeyRow{"\xC3\xA9", "_"},
                                           KeyRow{"\xF0\x9F\x98\x80x", "_x"}, KeyRow{"a/b\\c d", "a_b_c_d"},
                                           KeyRow{"../..", ".._.."}, KeyRow{std::string(300, 'k'), std::string(100, 'k')},
                                           KeyRow{std::string(300, ':'), std::string(100, '_')}));

TEST(DockProxyIdentity, NamesOneLaunchByKeyAndGeneration) {
    EXPECT_EQ(DockProxyIdentity::identity("A1B2::win-42", 1), "quorvi-proxy-A1B2__win-42-g1");
    // A key past any file-name limit still gives a name that fits one.
    EXPECT_LT(DockProxyIdentity::identity(std::string(300, 'x'), UINT64_MAX).size() + std::string(".desktop").size(),
              255u);
}

TEST(DockProxyIdentity, DesktopEntryMatchesGoldenAndValidates) {
    const std::string title = DockProxyIdentity::sanitizedDockTitle(R"(Tom & Jerry's "<b>" \ x)");
    const std::string text = DockProxyIdentity::desktopEntry("quorvi-proxy-k-g3", title, "/c/k-g3/icon.png",
                                                             "/opt/Quorvi $1/bin/quorvi");
    // A backslash in the name is doubled. In Exec the dollar sign is first escaped for the quoted
    // argument, and that backslash is then doubled by the entry's own string escaping, so two of
    // them stand before "$1" in the file.
    EXPECT_EQ(text,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Tom & Jerry's \"<b>\" \\\\ x\n"
              "Icon=/c/k-g3/icon.png\n"
              "Exec=\"/opt/Quorvi \\\\$1/bin/quorvi\"\n"
              "StartupWMClass=quorvi-proxy-k-g3\n"
              "NoDisplay=true\n"
              "Terminal=false\n"
              "X-Quorvi-Proxy=true\n");
    EXPECT_TRUE(DockProxyIdentity::isProxyDesktopEntry(text));

    test::TempDir dir;
    const auto file = dir / "quorvi-proxy-k-g3.desktop";
    std::ofstream(file) << text;
    const std::string command = "desktop-file-validate '" + file.string() + "' > '" + (dir / "out").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream out(dir / "out");
    const std::string report((std::istreambuf_iterator<char>(out)), {});
    EXPECT_EQ(status, 0) << report;
    // The validator can print warnings and still exit with zero, so its output has to be empty as
    // well.
    EXPECT_EQ(report, "");
}

TEST(DockProxyIdentity, LeadingBlankOfATitleSurvivesTheEntry) {
    const std::string text = DockProxyIdentity::desktopEntry("i", " Notes", "/i.png", "/q");
    // Readers of desktop entries ignore blanks after the equals sign, so a leading one has to be
    // written as "\s" to survive.
    EXPECT_NE(text.find("\nName=\\sNotes\n"), std::string::npos);
}

TEST(DockProxyIdentity, EntriesWithoutTheMarkAreNotOurs) {
    EXPECT_FALSE(DockProxyIdentity::isProxyDesktopEntry("[Desktop Entry]\nName=x\n"));
    // The mark alone is not enough without the "[Desktop Entry]" group around it.
    EXPECT_FALSE(DockProxyIdentity::isProxyDesktopEntry("X-Quorvi-Proxy=true\n"));
}

TEST(DockProxyIdentity, LaunchArgumentsAreTheSeventeenWordsInOrder) {
    DockProxyLaunchWords words{"s::k", "T", "/c/icon.png", 4321, "3", 9, "/run/ipc.sock", "zh-Hans"};
    const std::vector<std::string> expected{"--dock-proxy", "--app-key",    "s::k",          "--title",   "T",
                                            "--icon",       "/c/icon.png",  "--parent-pid",  "4321",      "--badge",
                                            "3",            "--generation", "9",             "--ipc-socket",
                                            "/run/ipc.sock", "--lang",      "zh-Hans"};
    EXPECT_EQ(DockProxyIdentity::launchArguments(words), expected);
    words.badge.clear();
    // An empty badge keeps its place as an empty word. If it were left out, the parser would take
    // "--generation", the word after "--badge", as the badge.
    EXPECT_EQ(DockProxyIdentity::launchArguments(words).size(), 17u);
    EXPECT_EQ(DockProxyIdentity::launchArguments(words)[10], "");
}

}  // namespace
}  // namespace quorvi::app
