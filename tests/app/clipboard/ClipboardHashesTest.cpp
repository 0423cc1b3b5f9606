// Content hashes: texts as `sha256sum` sees them, files by size and ends, lists in any order, one
// picture in several lossless encodings, and the clipboard managers' cache files.
#include "app/sidechannels/clipboard/ClipboardHashes.hpp"

#include "tests/app/clipboard/ClipboardFiles.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

namespace quorvi::app::clipboard {
namespace {

using test::encoded;
using test::writeFile;

TEST(ClipboardHashes, TextHashIsTheSha256OfPrefixAndBytes) {
    // printf 'text:abc' | sha256sum
    EXPECT_EQ(sha256Hex("text:", "abc"), "4ca8ae4f353a7a779caa4e3f1e0b0c86d1c79fda8d9ef05999e6f7dc071e76d7");
    EXPECT_EQ(sha256Hex("", ""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ClipboardHashes, EmptyOrMissingFileIsHashedByNameAndSize) {
    quorvi::test::TempDir dir;
    EXPECT_EQ(singleFileContentHash(writeFile(dir / "notes.txt", "")), "notes.txt:0");
    EXPECT_EQ(singleFileContentHash(dir / "gone.bin"), "gone.bin:0");
    EXPECT_EQ(singleFileContentHash(writeFile(dir / "a.txt", "x")).size(), 64u);
}

TEST(ClipboardHashes, FileHashReadsSizeHeadAndTailOnly) {
    quorvi::test::TempDir dir;
    const std::size_t mib = kFileHashPiece;
    const std::string head = test::noise(mib, 1), tail = test::noise(mib, 3);
    const auto a = writeFile(dir / "a.bin", head + test::noise(mib, 2) + tail);
    const auto b = writeFile(dir / "other/b.bin", head + test::noise(mib, 9) + tail);
    EXPECT_EQ(singleFileContentHash(a), singleFileContentHash(b)) << "the middle MiB is not read";
    // A change at either end, or another size with the same ends, is another file.
    const auto headChanged = writeFile(dir / "c.bin", std::string(1, 'x') + head.substr(1) + test::noise(mib, 2) + tail);
    const auto tailChanged = writeFile(dir / "d.bin", head + test::noise(mib, 2) + tail.substr(1) + "x");
    const auto longer = writeFile(dir / "e.bin", head + test::noise(mib + 1, 2) + tail);
    for (const auto& other : {headChanged, tailChanged, longer}) EXPECT_NE(singleFileContentHash(a), singleFileContentHash(other)) << other;
    // Between one and two MiB the tail piece starts at 1 MiB: every byte counts.
    const auto small1 = writeFile(dir / "f.bin", head + "abc");
    const auto small2 = writeFile(dir / "g.bin", head + "abd");
    EXPECT_NE(singleFileContentHash(small1), singleFileContentHash(small2));
}

TEST(ClipboardHashes, FileListHashIgnoresOrderNamesAndFolders) {
    quorvi::test::TempDir dir;
    const auto a = writeFile(dir / "a.txt", "alpha"), b = writeFile(dir / "b.txt", "beta");
    const auto a2 = writeFile(dir / "inbox/1/renamed.txt", "alpha");
    EXPECT_EQ(fileListContentHash({a, b}), fileListContentHash({b, a2}));
    EXPECT_NE(fileListContentHash({a, b}), fileListContentHash({a}));
    EXPECT_EQ(fileListContentHash({a}).size(), 64u);
}

TEST(ClipboardHashes, OnePictureInLosslessEncodingsHasOnePixelHash) {
    const QImage picture = test::testPicture();
    const std::string png = encoded(picture, "PNG"), tiff = encoded(picture, "TIFF"), webp = encoded(picture, "WEBP", 100);
    ASSERT_FALSE(tiff.empty()) << "Qt's TIFF plugin (qt6-image-formats-plugins)";
    ASSERT_FALSE(webp.empty()) << "Qt's WebP plugin (qt6-image-formats-plugins)";
    const auto pixels = pixelHashOfBytes(png);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixelHashOfBytes(tiff), pixels);
    EXPECT_EQ(pixelHashOfBytes(webp), pixels);
    EXPECT_EQ(canonicalPixelHash(picture), pixels);
    EXPECT_NE(sha256Hex("image:", png), sha256Hex("image:", tiff));
    EXPECT_NE(sha256Hex("image:", png), sha256Hex("image:", webp));
    EXPECT_NE(sha256Hex("image:", tiff), sha256Hex("image:", webp));
    // Another picture, or the same one at another size, is another hash.
    EXPECT_NE(pixelHashOfBytes(encoded(test::testPicture(97, 61, 40), "PNG")), pixels);
    EXPECT_NE(canonicalPixelHash(picture.scaled(194, 122)), pixels);
}

TEST(ClipboardHashes, PixelHashOfBytesThatAreNoPicture) {
    EXPECT_FALSE(pixelHashOfBytes(""));
    EXPECT_FALSE(pixelHashOfBytes(test::noise(4096)));
    EXPECT_FALSE(canonicalPixelHash(QImage()));
    // A picture whose header claims 60000 x 60000 pixels (14 GB) is refused before its pixels are
    // allocated (a BMP: its header has no checksum that would refuse it first).
    std::string bmp = encoded(QImage(1, 1, QImage::Format_RGB32), "BMP");
    ASSERT_TRUE(pixelHashOfBytes(bmp));
    const char huge[] = {0x60, char(0xEA), 0, 0, 0x60, char(0xEA), 0, 0};
    bmp.replace(18, 8, huge, 8);
    EXPECT_FALSE(pixelHashOfBytes(bmp));
}

TEST(ClipboardHashes, ClipboardManagerCacheFiles) {
    const struct {
        const char* path;
        bool cache;
    } cases[] = {
        {"/tmp/x/mac_1234567890.png", true},
        {"/tmp/x/mac_123456789.png", false},
        {"/tmp/x/mac_12345a7890.png", false},
        {"/tmp/x/MAC_1234567890.png", false},
        {"/home/u/.local/share/MACCY/1.png", true},
        {"/home/u/.config/Raycast/clip.png", true},
        {"/run/user/1/quorvi-inbox/7/shot.png", true},
        {"/home/u/Paste/a.png", true},
        {"/home/u/Pictures/shot.png", false},
        {"/home/u/paste.png", false},
    };
    for (const auto& c : cases) EXPECT_EQ(looksLikeClipboardManagerCacheFile(c.path), c.cache) << c.path;
}

TEST(ClipboardHashes, SingleImageFileByExtension) {
    EXPECT_TRUE(isSingleImageFile({"/a/b.PNG"}));
    EXPECT_TRUE(isSingleImageFile({"/a/b.webp"}));
    EXPECT_FALSE(isSingleImageFile({"/a/b.png", "/a/c.png"}));
    EXPECT_FALSE(isSingleImageFile({"/a/b.txt"}));
    EXPECT_FALSE(isSingleImageFile({}));
}

}  // namespace
}  // namespace quorvi::app::clipboard
