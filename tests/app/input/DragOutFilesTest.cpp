// The files a drag names, and the private file a dragged image goes to.
#include "app/sidechannels/input/DragOutFiles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace quorvi::app::input {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Gives each test its own new folder under /tmp and deletes it with its contents afterwards, so
// tests can name files freely without meeting one another's leftovers.
class DragOutFiles : public ::testing::Test {
protected:
    DragOutFiles() {
        // A writable array, because mkdtemp replaces the six X characters in place and returns a
        // pointer to it.
        char tmpl[] = "/tmp/quorvi-dragout-test-XXXXXX";
        root_ = ::mkdtemp(tmpl);
    }
    ~DragOutFiles() override { fs::remove_all(root_); }
    fs::path file(const std::string& name, const std::string& content) {
        const auto p = root_ / name;
        std::ofstream(p) << content;
        return p;
    }
    fs::path root_;
};

TEST_F(DragOutFiles, RegularFilesOnceEachInOrder) {
    const auto a = file("a b.txt", "a");
    const auto c = file("c.png", "c");
    const auto empty = file("empty", "");
    fs::create_directory(root_ / "folder");
    const std::string base = "file://" + root_.string() + "/";
    // The first two URIs give the whole result: %20 is decoded to a space, and the host localhost
    // counts as this machine. The repeat, the folder, the zero-byte file, the missing path, the
    // http URI, the malformed escapes and the escaped NUL add nothing.
    EXPECT_THAT(regularFilesOf({base + "a%20b.txt", "file://localhost" + c.string(), base + "a%20b.txt", base + "folder",
                                base + "empty", base + "missing", "http://example.invalid/x", "file://otherhost" + c.string(),
                                base + "bad%zz", base + "trunc%2", base + "nul%00x", "file:" + c.string(), "file://"}),
                ElementsAre(a, c));
    (void)empty;
}

TEST_F(DragOutFiles, FilesOverTheLimitAreLeftOut) {
    const auto big = file("big", "");
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxDraggedFileBytes + 1)), 0);  // sparse
    const auto edge = file("edge", "");
    ASSERT_EQ(::truncate(edge.c_str(), static_cast<off_t>(kMaxDraggedFileBytes)), 0);
    // The limit is inclusive: exactly kMaxDraggedFileBytes is kept, while one byte more drops that
    // file without affecting the other.
    EXPECT_THAT(regularFilesOf({"file://" + big.string(), "file://" + edge.string()}), ElementsAre(edge));
}

TEST_F(DragOutFiles, ImageGoesToANewPrivateFile) {
    ::chmod(root_.c_str(), 0700);
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G'};
    const auto written = writeDraggedImage(png, root_, 1234);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, root_ / "dragout" / "image-1234.png");
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "dragout").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(written->c_str(), &st), 0);
    // Only the bits for group and others are checked, so the owner's own mode is left open.
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_size, 4);
    // The same name again is never overwritten.
    EXPECT_FALSE(writeDraggedImage(png, root_, 1234));
}

TEST_F(DragOutFiles, ALinkInTheWayIsNotFollowed) {
    fs::create_directory(root_ / "dragout");
    ::chmod((root_ / "dragout").c_str(), 0700);
    const auto victim = file("victim", "keep");
    fs::create_symlink(victim, root_ / "dragout" / "image-5.png");
    // Following the link would replace "keep" with these three bytes.
    EXPECT_FALSE(writeDraggedImage({1, 2, 3}, root_, 5));
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST_F(DragOutFiles, AFolderThatIsALinkOrOpenToOthersIsRefused) {
    fs::create_directory(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "dragout");
    EXPECT_FALSE(writeDraggedImage({1}, root_, 6));
    EXPECT_THAT(std::vector<fs::path>(fs::directory_iterator(root_ / "elsewhere"), {}), IsEmpty());
    // fs::remove takes away the link itself, not the folder it points to, which frees the name for
    // a real folder in the second half.
    fs::remove(root_ / "dragout");
    fs::create_directory(root_ / "dragout");
    ::chmod((root_ / "dragout").c_str(), 0755);
    EXPECT_FALSE(writeDraggedImage({1}, root_, 7));
}

TEST_F(DragOutFiles, EmptyOrOversizedImagesAreNotWritten) {
    EXPECT_FALSE(writeDraggedImage({}, root_, 8));
    // One byte above the limit is already refused.
    EXPECT_FALSE(writeDraggedImage(std::vector<std::uint8_t>(kMaxDraggedImageBytes + 1), root_, 9));
}

}  // namespace
}  // namespace quorvi::app::input
