// The drag-out file work on real folders: names from the host, free names, placing a file on the
// same file system and across, placeholders and their bookmark, and what may be deleted.
#include "app/presentation/DragOutFileSystem.hpp"

#include "tests/app/dragout/DragOutTestFolders.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

namespace quorvi::app {
namespace {

namespace fs = std::filesystem;
using namespace dragout_files;
using testing::DragOutTestFolders;

// Checks the drag-out file helpers on real folders, with a fresh DragOutTestFolders in each test
// that touches the disk. The tests follow a file's path: a sent name is made local, a free name is
// found, the inbox file is placed there, and the inbox folder is removed. Others follow a
// placeholder through moves and deletion, and look up the Downloads folder. inodeOf tells a rename
// from a copy, since a file keeps its inode number when renamed within a file system; it does not
// follow links and gives 0 when the path cannot be read.
ino_t inodeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(DragOutNames, HostNamesBecomePlainLocalNames) {
    struct Case {
        std::string sent;
        std::string expected;
    };
    // The last path component counts, so "dir/" has none and becomes "file.bin". Control
    // characters are dropped by code point: the bytes c2 85 are U+0085 and go, while c3 a9 is a
    // letter and stays. A name of 255 bytes is kept, but one of 256 is replaced, not cut. The
    // explicit length 9 keeps the NUL, which would otherwise end the string after "ev".
    const std::vector<Case> cases = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"/abs/path/x.txt", "x.txt"},
        {"dir/", "file.bin"},
        {"", "file.bin"},
        {".", "file.bin"},
        {"..", "file.bin"},
        {"a/..", "file.bin"},
        {std::string("ev\0il.txt", 9), "evil.txt"},
        {"tab\there\n.txt", "tabhere.txt"},
        {"bell\x07\x7f.txt", "bell.txt"},
        {"c1\xc2\x85mark.txt", "c1mark.txt"},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        {std::string(255, 'a'), std::string(255, 'a')},
        {std::string(256, 'a'), "file.bin"},
        {std::string("\x01\x02", 2), "file.bin"},
    };
    for (const Case& c : cases) EXPECT_EQ(safeFileName(c.sent), c.expected) << c.sent;
}

TEST(DragOutNames, InboxFolderIsTheIdsLettersAndDigits) {
    EXPECT_EQ(inboxFolderName("ab-12_CD"), "ab12CD");
    // No letter or digit is left here, so a fixed name stands in. An overlong id, unlike a file
    // name, is cut: 80 characters become 64.
    EXPECT_EQ(inboxFolderName("../.."), "blob");
    EXPECT_EQ(inboxFolderName(std::string(80, 'x')), std::string(64, 'x'));
}

TEST(DragOutNames, FreeNamesCountUpAndEndInTheUuidForm) {
    DragOutTestFolders folders;
    const fs::path dir = folders.folder("drop");
    EXPECT_EQ(uniqueDestination(dir, "a.txt"), dir / "a.txt");
    DragOutTestFolders::write(dir / "a.txt", "1");
    // Counting starts at 2, and the number goes before the extension, or at the end when there is
    // none.
    EXPECT_EQ(uniqueDestination(dir, "a.txt"), dir / "a (2).txt");
    DragOutTestFolders::write(dir / "a (2).txt", "2");
    EXPECT_EQ(uniqueDestination(dir, "a.txt"), dir / "a (3).txt");
    DragOutTestFolders::write(dir / "a", "x");
    EXPECT_EQ(uniqueDestination(dir, "a"), dir / "a (2)");
    // A dangling link takes its name as well.
    fs::create_symlink(dir / "nowhere", dir / "b.txt");
    // A check that follows links would find nothing behind b.txt and call the name free.
    EXPECT_EQ(uniqueDestination(dir, "b.txt"), dir / "b (2).txt");
    // With c.tar and the numbers 2 to 999 all taken, counting has no name left; one gap would be
    // used instead.
    for (int n = 2; n <= 999; ++n) DragOutTestFolders::write(dir / ("c (" + std::to_string(n) + ").tar"), "");
    DragOutTestFolders::write(dir / "c.tar", "");
    const std::string last = uniqueDestination(dir, "c.tar").filename().string();
    // The prefix is random, so its form is matched: an uppercase version 4 UUID, with 4 as the
    // version digit and 8, 9, A or B as the variant.
    EXPECT_TRUE(std::regex_match(last, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}-c\\.tar")))
        << last;
}

TEST(DragOutPlacing, OnTheSameFileSystemTheFileIsRenamedAndNothingIsReplaced) {
    DragOutTestFolders folders;
    const fs::path inbox = folders.inboxFile("b1", "a.txt", "remote");
    // Read before placing, because the inbox path is gone afterwards.
    const ino_t inode = inodeOf(inbox);
    const fs::path drop = folders.folder("drop");
    DragOutTestFolders::write(drop / "a.txt", "local");
    std::error_code error;
    const auto placed = placeFile(inbox, drop, "a.txt", error);
    ASSERT_TRUE(placed) << error.message();
    EXPECT_EQ(*placed, drop / "a (2).txt");
    EXPECT_EQ(inodeOf(*placed), inode);
    EXPECT_FALSE(fs::exists(inbox));
    EXPECT_EQ(DragOutTestFolders::read(drop / "a.txt"), "local");
}

TEST(DragOutPlacing, AcrossFileSystemsTheFileIsCopiedWhole) {
    DragOutTestFolders folders;
    // The odd 17 bytes leave a short last block for any copy in blocks of a power of two.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    // The values run 0, 131, 11 and so on and repeat after 251 bytes, so a block lost, repeated or
    // shifted by a power of two changes the content.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
    // A rename cannot cross file systems, so an inbox on /dev/shm forces a copy.
    const fs::path inbox = folders.inboxFile("b1", "big.bin", content, /*onShm=*/true);
    const fs::path drop = folders.folder("drop");
    std::error_code error;
    const auto placed = placeFile(inbox, drop, "big.bin", error);
    ASSERT_TRUE(placed) << error.message();
    EXPECT_EQ(DragOutTestFolders::read(*placed), content);
    // The copy leaves the inbox file for its owner to remove.
    EXPECT_TRUE(fs::exists(inbox));
}

TEST(DragOutPlacing, OnlyARegularInboxFileIsPlaced) {
    DragOutTestFolders folders;
    const fs::path secret = folders.folder("private") / "key";
    DragOutTestFolders::write(secret, "secret");
    const fs::path inboxDir = folders.folder("inbox/b1");
    fs::create_symlink(secret, inboxDir / "key");
    std::error_code error;
    EXPECT_FALSE(placeFile(inboxDir / "key", folders.folder("drop"), "key", error));
    // The refusal also leaves no empty or partial file behind in the drop folder.
    EXPECT_TRUE(fs::is_empty(folders.root / "drop"));
    EXPECT_FALSE(placeFile(folders.folder("inbox/b2"), folders.folder("drop"), "dir", error));
}

TEST(DragOutPlacing, AMissingFolderIsAnError) {
    DragOutTestFolders folders;
    const fs::path inbox = folders.inboxFile("b1", "a.txt", "x");
    std::error_code error;
    EXPECT_FALSE(placeFile(inbox, folders.root / "gone", "a.txt", error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(fs::exists(inbox));
}

TEST(DragOutPlaceholders, MadeUnderAFreeNameAndFollowedWhenMoved) {
    DragOutTestFolders folders;
    const fs::path drop = folders.folder("drop");
    DragOutTestFolders::write(drop / "a.txt.downloading", "mine");
    std::error_code error;
    const auto placeholder = createPlaceholder(drop, "a.txt", error);
    ASSERT_TRUE(placeholder) << error.message();
    // The name being counted is "a.txt.downloading", whose extension is ".downloading", so the
    // number follows "a.txt".
    EXPECT_EQ(*placeholder, drop / "a.txt (2).downloading");
    EXPECT_EQ(fs::file_size(*placeholder), 0u);
    // Opened before the move: the bookmark follows the file itself, while the path in placeholder
    // goes stale.
    const auto bookmark = PlaceholderBookmark::open(*placeholder);
    ASSERT_TRUE(bookmark);
    const fs::path other = folders.folder("other");
    fs::rename(*placeholder, other / "moved");
    EXPECT_EQ(bookmark->resolve(), other / "moved");
    // Deletes the file at the place the bookmark resolves to, not at the path it was made under.
    deletePlaceholder(placeholder, bookmark);
    EXPECT_FALSE(fs::exists(other / "moved"));
    EXPECT_EQ(DragOutTestFolders::read(drop / "a.txt.downloading"), "mine");
}

TEST(DragOutPlaceholders, ADeletedPlaceholderNoLongerResolvesAndANewFileAtItsNameStays) {
    DragOutTestFolders folders;
    const fs::path drop = folders.folder("drop");
    std::error_code error;
    const auto placeholder = createPlaceholder(drop, "a.txt", error);
    ASSERT_TRUE(placeholder);
    const auto bookmark = PlaceholderBookmark::open(*placeholder);
    fs::remove(*placeholder);
    EXPECT_FALSE(bookmark->resolve());
    // A different file under the old name. Deleting by path would remove it; the bookmark no
    // longer resolves, so it stays.
    DragOutTestFolders::write(*placeholder, "the user's");
    deletePlaceholder(placeholder, bookmark);
    EXPECT_EQ(DragOutTestFolders::read(*placeholder), "the user's");
}

TEST(DragOutPlaceholders, AFolderThatIsGoneGivesAnError) {
    DragOutTestFolders folders;
    std::error_code error;
    EXPECT_FALSE(createPlaceholder(folders.root / "gone", "a.txt", error));
    EXPECT_TRUE(error);
}

// Only the direct parent of the named regular file (or of where it was), a real folder named as
// the blob's inbox folder, is removed; anything else the parent names stays.
TEST(DragOutInboxFolders, OnlyTheBlobsOwnFolderIsDeleted) {
    DragOutTestFolders folders;
    const fs::path inbox = folders.inboxFile("blob7", "a.txt", "x");
    DragOutTestFolders::write(inbox.parent_path() / ".a.txt.part", "");
    // The id is reduced as in inboxFolderName, so "blob-7" matches the folder "blob7". The
    // leftover .part file goes with it.
    deleteInboxFolder(inbox, "blob-7");
    EXPECT_FALSE(fs::exists(inbox.parent_path()));

    // Named after another blob.
    const fs::path other = folders.inboxFile("blob8", "a.txt", "x");
    deleteInboxFolder(other, "blob9");
    EXPECT_TRUE(fs::exists(other));

    // A folder the parent names as the "file".
    const fs::path home = folders.folder("inbox/blob9/Documents");
    DragOutTestFolders::write(home / "keep.txt", "keep");
    // Here the parent folder is "blob9", which does not match "Documents". In the next call it
    // does match, but the path names a folder, not a regular file.
    deleteInboxFolder(home, "Documents");
    deleteInboxFolder(home, "blob9");
    EXPECT_TRUE(fs::exists(home / "keep.txt"));

    // A link standing for the folder.
    const fs::path real = folders.folder("real");
    DragOutTestFolders::write(real / "keep.txt", "keep");
    fs::create_symlink(real, folders.root / "inbox" / "blob10");
    // The name matches and the file is regular, but the parent is a link, so the folder behind it
    // is left alone.
    deleteInboxFolder(folders.root / "inbox" / "blob10" / "keep.txt", "blob10");
    EXPECT_TRUE(fs::exists(real / "keep.txt"));

    // A relative name, and a link as the file.
    deleteInboxFolder("blob8/a.txt", "blob8");
    EXPECT_TRUE(fs::exists(other));
    const fs::path linked = folders.folder("inbox/blob11");
    fs::create_symlink(real / "keep.txt", linked / "a.txt");
    deleteInboxFolder(linked / "a.txt", "blob11");
    EXPECT_TRUE(fs::exists(linked));
    EXPECT_TRUE(fs::exists(real / "keep.txt"));

    // A folder inside stays, and so the folder.
    const fs::path nested = folders.inboxFile("blob12", "a.txt", "x");
    fs::create_directories(nested.parent_path() / "sub");
    DragOutTestFolders::write(nested.parent_path() / "sub" / "deep.txt", "deep");
    // Files directly inside are removed, but there is no descent into "sub", which keeps its
    // parent from being empty.
    deleteInboxFolder(nested, "blob12");
    EXPECT_TRUE(fs::exists(nested.parent_path() / "sub" / "deep.txt"));
    EXPECT_FALSE(fs::exists(nested));
}

TEST(DragOutInboxFolders, AFolderWhoseFileAlreadyMovedStillGoes) {
    DragOutTestFolders folders;
    const fs::path inbox = folders.inboxFile("b1", "a.txt", "x");
    fs::rename(inbox, folders.folder("drop") / "a.txt");
    // The path names nothing by now; its parent's name still matches the id, which is enough.
    deleteInboxFolder(inbox, "b1");
    EXPECT_FALSE(fs::exists(inbox.parent_path()));
}

TEST(DragOutDownloads, TheHomesDownloadsIsMadeWhenMissing) {
    DragOutTestFolders folders;
    const auto downloads = downloadsFolder();
    ASSERT_TRUE(downloads);
    EXPECT_EQ(*downloads, folders.downloads());
    EXPECT_TRUE(fs::is_directory(folders.downloads()));
}

TEST(DragOutDownloads, TheUsersNamedDownloadsFolderIsTaken) {
    DragOutTestFolders folders;
    // The lookup reads this file under XDG_CONFIG_HOME, which points into the test's root, and
    // expands $HOME to the test's home.
    DragOutTestFolders::write(folders.root / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n");
    const auto downloads = downloadsFolder();
    ASSERT_TRUE(downloads);
    EXPECT_EQ(*downloads, folders.home / "Herunterladen");
    EXPECT_TRUE(fs::is_directory(folders.home / "Herunterladen"));
}

}  // namespace
}  // namespace quorvi::app
