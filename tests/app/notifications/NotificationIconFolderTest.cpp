// Notification icons: files of our own only, in a folder of our own only.
#include "app/sidechannels/notifications/NotificationIconFolder.hpp"

#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace quorvi::app::notifications {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link is reported with its own mode and not its target's. The mask drops the
// file type but keeps the setuid, setgid and sticky bits, so a comparison with 0700 also shows
// that none of those is set.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class NotificationIconFolderTest : public ::testing::Test {
protected:
    // Replaces the whole mode whatever the temporary folder was created with, so each test starts
    // from a parent only its owner can use.
    void SetUp() override { fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace); }
    quorvi::test::TempDir dir;
};

TEST_F(NotificationIconFolderTest, IconsArePrivateFilesNamedAfterTheirKey) {
    const NotificationIconFolder icons(dir.path());
    const auto first = icons.write("3f2a::org.example/../../etc", "png bytes");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->parent_path(), dir / "notif-icons");
    // Each slash of the key becomes an underscore, so "/../../etc" cannot lead out of the folder,
    // while dots and colons stay. What follows the dash is not compared, because it differs
    // between writes: the same key gives two paths below.
    EXPECT_TRUE(first->filename().string().starts_with("3f2a::org.example_.._.._etc-")) << *first;
    EXPECT_EQ(first->extension(), ".png");
    EXPECT_EQ(modeOf(dir / "notif-icons"), 0700u);
    EXPECT_EQ(modeOf(*first), 0600u);
    EXPECT_EQ(contents(*first), "png bytes");
    // Each icon a file of its own.
    const auto second = icons.write("3f2a::org.example/../../etc", "other");
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    icons.remove(*first);
    EXPECT_FALSE(fs::exists(*first));
    EXPECT_TRUE(fs::exists(*second));
}

TEST_F(NotificationIconFolderTest, AFolderThatIsNotOursIsNotUsed) {
    // A link planted where the folder goes, and a folder others may write to.
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "a");
    fs::create_directory_symlink(dir / "elsewhere", dir / "a/notif-icons");
    EXPECT_FALSE(NotificationIconFolder(dir / "a").write("k", "png"));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    fs::create_directories(dir / "b/notif-icons");
    // Set after creation, because the umask would otherwise take write permission from the mode.
    fs::permissions(dir / "b/notif-icons", fs::perms::all, fs::perm_options::replace);
    EXPECT_FALSE(NotificationIconFolder(dir / "b").write("k", "png"));
    // The parent has to exist already: write() fails here instead of creating the whole chain.
    EXPECT_FALSE(NotificationIconFolder(dir / "missing/deeper").write("k", "png"));
}

TEST_F(NotificationIconFolderTest, RemoveLeavesOtherFilesAlone) {
    const NotificationIconFolder icons(dir.path());
    ASSERT_TRUE(icons.write("k", "png"));
    std::ofstream(dir / "keep.png") << "x";
    icons.remove(dir / "keep.png");
    // Begins with the icon folder's path but resolves to the file beside it, so comparing leading
    // text would not be enough. The write above has created notif-icons, without which this path
    // would not resolve at all.
    icons.remove(dir / "notif-icons/../keep.png");
    EXPECT_TRUE(fs::exists(dir / "keep.png"));
}

}  // namespace
}  // namespace quorvi::app::notifications
