// Why a folder cannot serve, in the words the start's error line gives (the reasons that need
// another user or a mount of their own are tried on the real executable, tests/app/x11).
#include "app/support/FolderCheck.hpp"

#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quorvi::app {
namespace {

TEST(FolderCheck, SaysWhyAFolderCannotServe) {
    test::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    struct Case {
        const char* what;
        std::filesystem::path folder;
        std::optional<std::string> reason;
    } cases[] = {
        {"a file in its place", dir.path() / "file", "not a folder"},
        {"below a file", dir.path() / "file" / "quorvi", "not a folder"},
        {"missing: made", dir.path() / "made" / "quorvi", std::nullopt},
        {"there already", dir.path(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(whyFolderUnusable(c.folder), c.reason) << c.what;
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "made" / "quorvi"));
}

TEST(FolderCheck, LeavesNothingBehind) {
    test::TempDir dir;
    ASSERT_EQ(whyFolderUnusable(dir.path()), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace quorvi::app
