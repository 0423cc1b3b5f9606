/*
 * Exercises writing, directory creation and reading of the identity file against a real file
 * system. Each test works in its own TempDir and checks content, permission bits and leftover
 * temporary files. Writes normally go to a temporary sibling that is renamed over the target; the
 * detail overload takes the rename function as an argument, so the tests can force the
 * direct-write fallback.
 */
#include "TestSupport.hpp"

#include "core/identity/Encoding.hpp"
#include "core/identity/IdentityFile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvi::identity {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Drops the file type bits but keeps setuid, setgid and sticky, so a regular file's 0100600
    // becomes 0600 and a stray special bit still fails a comparison.
    return st.st_mode & 07777;
}

// Must match the name the writer builds, such as identity.json.tmp.1234 for process 1234. If the
// two drift apart, the checks that no temporary file remains would pass without testing anything.
fs::path tmp_name_for(const fs::path& target) {
    return target.parent_path() /
           (target.filename().string() + ".tmp." + std::to_string(::getpid()));
}

// Follows the rename(2) contract of returning -1 with errno set, and leaves both paths untouched.
int failing_rename(const char*, const char*) {
    errno = EBUSY;
    return -1;
}

TEST(IdentityFileTest, WritesAtomicallyWithOwnerOnlyMode) {
    TempDir dir;
    const fs::path target = dir / "identity.json";
    test::write_file(target, "old");
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(write_identity_atomic(target, as_bytes("new content")));
    EXPECT_EQ(test::read_file(target), "new content");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_FALSE(fs::exists(tmp_name_for(target)));
}

TEST(IdentityFileTest, StaleTemporaryFileIsReusedPrivately) {
    TempDir dir;
    const fs::path target = dir / "identity.json";
    // The stale text is longer than the new content, so a missing truncation would show up in the
    // target, as would the loose 0666 mode once the file is renamed.
    test::write_file(tmp_name_for(target), "stale stale stale stale");
    ::chmod(tmp_name_for(target).c_str(), 0666);
    ASSERT_TRUE(write_identity_atomic(target, as_bytes("x")));
    EXPECT_EQ(test::read_file(target), "x");
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST(IdentityFileTest, FailedRenameFallsBackToDirectWrite) {
    TempDir dir;
    const fs::path target = dir / "identity.json";
    // At 31 bytes against the 5 of "fresh", any old tail left by the direct write would be
    // visible.
    test::write_file(target, "previous content that is longer");
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(detail::write_identity_atomic(target, as_bytes("fresh"), &failing_rename));
    EXPECT_EQ(test::read_file(target), "fresh");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_FALSE(fs::exists(tmp_name_for(target)));
}

TEST(IdentityFileTest, FailedRenameAndFailedDirectWriteReportTheError) {
    TempDir dir;
    const fs::path target = dir / "identity.json";
    fs::create_directory(target);  // neither rename nor direct write can replace it
    auto r = detail::write_identity_atomic(target, as_bytes("x"), &failing_rename);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), QuorviError::Kind::Io);
    // The temporary file has to be removed even when both routes fail.
    EXPECT_FALSE(fs::exists(tmp_name_for(target)));
}

TEST(IdentityFileTest, UnwritableTemporaryFileLeavesTargetUntouched) {
    TempDir dir;
    const fs::path target = dir / "identity.json";
    test::write_file(target, "keep me");
    // A directory under the temporary name cannot be opened for writing, even by root, which a
    // permission change would not guarantee. The write fails before the target is touched.
    fs::create_directory(tmp_name_for(target));
    auto r = write_identity_atomic(target, as_bytes("lost"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), QuorviError::Kind::Io);
    EXPECT_EQ(test::read_file(target), "keep me");
}

TEST(IdentityFileTest, CreatesMissingParentsPrivately) {
    TempDir dir;
    const fs::path target = dir / "a" / "b" / "identity.json";
    ASSERT_TRUE(write_identity_atomic(target, as_bytes("{}")));
    EXPECT_EQ(test::read_file(target), "{}");
    // Both newly made levels are checked, since restricting only the innermost directory would
    // leave "a" more open.
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
}

TEST(IdentityFileTest, ExistingDirectoryKeepsItsMode) {
    TempDir dir;
    const fs::path existing = dir / "shared";
    fs::create_directory(existing);
    ::chmod(existing.c_str(), 0755);
    ASSERT_TRUE(create_private_directories(existing / "quorvi"));
    // Only directories the call creates get 0700; one that already exists keeps the mode its owner
    // chose.
    EXPECT_EQ(mode_of(existing), 0755u);
    EXPECT_EQ(mode_of(existing / "quorvi"), 0700u);
}

TEST(IdentityFileTest, FileInPlaceOfDirectoryIsAnError) {
    TempDir dir;
    test::write_file(dir / "file", "x");
    // A regular file in the middle of the path makes it impossible to create anything beneath it.
    auto r = create_private_directories(dir / "file" / "quorvi");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), QuorviError::Kind::Io);
}

TEST(IdentityFileTest, ReadTellsMissingFromFailing) {
    TempDir dir;
    auto missing = read_file_if_exists(dir / "none");
    // The outer result reports whether reading worked and the inner optional whether the file
    // existed, so a missing file is a success holding no value.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());

    test::write_file(dir / "f", "abc");
    auto present = read_file_if_exists(dir / "f");
    ASSERT_TRUE(present && present->has_value());
    EXPECT_EQ(**present, "abc");

    fs::create_directory(dir / "d");
    auto is_dir = read_file_if_exists(dir / "d");
    ASSERT_FALSE(is_dir);
    EXPECT_EQ(is_dir.error().kind(), QuorviError::Kind::Io);

    // The link points to itself, so resolving it fails with ELOOP. That must surface as an error
    // and not pass for a missing file.
    fs::create_symlink("loop", dir / "loop");
    auto loop = read_file_if_exists(dir / "loop");
    ASSERT_FALSE(loop);
    // Equality of error codes compares category as well as value, so the error has to keep the
    // errno in the generic category.
    EXPECT_EQ(loop.error().error_code(), std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

}  // namespace
}  // namespace quorvi::identity
