/*
 * Exercises the inbox on a real file system, from choosing and opening its directory to claiming a
 * folder, writing files in it and removing it. Each directory test works inside its own scratch
 * directory and plants links, loose permissions or a foreign owner there before calling the inbox.
 * A folder claim lives as long as its object, so the scopes and moves in these tests are part of
 * what they check.
 */
#include "core/session/files/Inbox.hpp"

#include "tests/unit/session/files/InboxTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace quorvi::session::files {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::ScopedEnv;
using testing::read_file;

// Uses lstat so that a link reports its own mode, not its target's; the mask keeps only the
// permission bits. If lstat fails, the zeroed struct yields mode 0 and the caller's comparison
// fails too.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST(InboxLocation, PrefersTheRuntimeDirectoryElseTheUserCache) {
    {
        // The inner blocks end each override before the next one of the same variable starts, so
        // the saved values are restored in the right order.
        ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
        EXPECT_EQ(*Inbox::default_location(), fs::path("/run/user/1000/quorvi-inbox"));
    }
    ScopedEnv home("HOME", "/home/someone");
    {
        // A relative runtime directory counts as none, since the inbox would then depend on the
        // working directory.
        ScopedEnv runtime("XDG_RUNTIME_DIR", "relative/dir");
        EXPECT_EQ(*Inbox::default_location(), fs::path("/home/someone/.cache/quorvi/quorvi-inbox"));
    }
    ScopedEnv runtime(std::string("XDG_RUNTIME_DIR"), std::nullopt);
    EXPECT_EQ(*Inbox::default_location(), fs::path("/home/someone/.cache/quorvi/quorvi-inbox"));
}

TEST(Inbox, IsCreatedPrivateAndMadePrivateAgain) {
    ScratchDir scratch;
    // The parent "cache" does not exist yet either, so open must create the whole path.
    const auto path = scratch.path() / "cache" / "quorvi-inbox";
    auto inbox = Inbox::open(path);
    ASSERT_TRUE(inbox) << inbox.error().to_string();
    EXPECT_EQ(mode_of(path), 0700u);

    // An existing inbox with loose permissions is not refused: opening it again narrows 0777 to
    // 0700.
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    ASSERT_TRUE(Inbox::open(path));
    EXPECT_EQ(mode_of(path), 0700u);
}

TEST(Inbox, RefusesALinkOrAnotherUsersDirectory) {
    ScratchDir scratch;
    const auto elsewhere = scratch.path() / "elsewhere";
    fs::create_directory(elsewhere);
    const auto linked = scratch.path() / "linked-inbox";
    fs::create_directory_symlink(elsewhere, linked);
    // The link is refused even though its target is an ordinary directory of the same user.
    EXPECT_FALSE(Inbox::open(linked));

    // Without root the test is reported as skipped, but the link check above has already run.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a directory away needs root";
    const auto foreign = scratch.path() / "foreign-inbox";
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    auto refused = Inbox::open(foreign);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("another user"), std::string::npos);
}

TEST(BlobFolder, IsHeldByOneReceptionAtATime) {
    ScratchDir scratch;
    auto inbox = *Inbox::open(scratch.path() / "inbox");
    auto first = inbox.claim_folder("abc");
    ASSERT_TRUE(first);
    // The first claim's object is still alive here, so the same name must fail with InUse, not
    // with an I/O error.
    auto second = inbox.claim_folder("abc");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), ClaimFailure::InUse);

    first->remove();
    EXPECT_FALSE(fs::exists(scratch.path() / "inbox" / "abc"));
    // Both the moved-from and the new object are destroyed at the end of the test, after the
    // folder itself is gone.
    auto released = std::move(*first);
    (void)released;
}

// The braces end the first claim by destroying its object; no call to remove() is needed before
// the name can be claimed again.
TEST(BlobFolder, CanBeClaimedAgainOnceReleased) {
    ScratchDir scratch;
    auto inbox = *Inbox::open(scratch.path() / "inbox");
    { auto first = inbox.claim_folder("abc"); ASSERT_TRUE(first); }
    EXPECT_TRUE(inbox.claim_folder("abc"));
}

TEST(BlobFolder, FollowsNoLinkPlantedAtItsName) {
    ScratchDir scratch;
    auto inbox = *Inbox::open(scratch.path() / "inbox");
    const auto outside = scratch.path() / "outside";
    fs::create_directory(outside);
    fs::create_directory_symlink(outside, scratch.path() / "inbox" / "planted");
    auto claimed = inbox.claim_folder("planted");
    ASSERT_FALSE(claimed);
    // A link at the folder's name is an I/O failure, distinct from a folder that another reception
    // holds.
    EXPECT_EQ(claimed.error(), ClaimFailure::Io);
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST(BlobFolder, ReplacesALinkPlantedAtAFileNameWithoutFollowingIt) {
    ScratchDir scratch;
    auto inbox = *Inbox::open(scratch.path() / "inbox");
    const auto victim = scratch.path() / "victim.txt";
    std::ofstream(victim) << "keep me";
    auto folder = *inbox.claim_folder("f");
    // Both names the reception will use, the partial and the final one, already point at the
    // victim. Creating the file must replace the first link, and the rename the second; following
    // either would overwrite the victim.
    fs::create_symlink(victim, folder.path() / ".a.part");
    fs::create_symlink(victim, folder.path() / "a");

    auto file = folder.create_file(".a.part");
    ASSERT_TRUE(file) << file.error().to_string();
    const std::string content = "new bytes";
    ASSERT_TRUE(write_fully(*file, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size())));
    ASSERT_TRUE(folder.rename(".a.part", "a"));

    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_FALSE(fs::is_symlink(folder.path() / "a"));
    EXPECT_EQ(read_file(folder.path() / "a"), content);
    EXPECT_EQ(mode_of(folder.path() / "a"), 0600u);
}

TEST(BlobFolder, RemovalTakesLinksNotTheirTargets) {
    ScratchDir scratch;
    auto inbox = *Inbox::open(scratch.path() / "inbox");
    const auto outside = scratch.path() / "outside";
    fs::create_directory(outside);
    std::ofstream(outside / "precious") << "x";
    auto folder = *inbox.claim_folder("f");
    // The folder holds a link to a directory, a link to a file and a real subdirectory with
    // content. Removal must descend only into the last; going through "dirlink" would delete
    // "precious".
    fs::create_directory_symlink(outside, folder.path() / "dirlink");
    fs::create_symlink(outside / "precious", folder.path() / "filelink");
    fs::create_directory(folder.path() / "sub");
    std::ofstream(folder.path() / "sub" / "inner") << "y";

    folder.remove();
    EXPECT_FALSE(fs::exists(scratch.path() / "inbox" / "f"));
    EXPECT_EQ(read_file(outside / "precious"), "x");
}

// The first argument is the size wanted, the second the space available. With 100 bytes above the
// reserve, 100 fit and 101 do not; below the reserve not even 0 bytes fit.
TEST(DiskSpace, LeavesTheReserveFree) {
    EXPECT_TRUE(fits_on_disk(0, kDiskReserveBytes));
    EXPECT_TRUE(fits_on_disk(100, kDiskReserveBytes + 100));
    EXPECT_FALSE(fits_on_disk(101, kDiskReserveBytes + 100));
    EXPECT_FALSE(fits_on_disk(0, kDiskReserveBytes - 1));
    // Adding the reserve to this size would wrap around to a small number and seem to fit, so the
    // check must hold without that overflow.
    EXPECT_FALSE(fits_on_disk(UINT64_MAX, UINT64_MAX));
}

}  // namespace
}  // namespace quorvi::session::files
