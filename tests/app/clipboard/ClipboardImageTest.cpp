// Clipboard pictures in the form they travel in: small PNGs as they are, large ones as JPEG, nothing
// above 12 MiB, other formats as PNG; picture files likewise.
#include "app/sidechannels/clipboard/ClipboardImage.hpp"

#include "app/platform/fake/FakePasteboard.hpp"
#include "app/sidechannels/clipboard/ClipboardHashes.hpp"
#include "tests/app/clipboard/ClipboardFiles.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

namespace quorvi::app::clipboard {
namespace {

using test::encoded;

platform::FakePasteboard holding(std::vector<std::pair<std::string, std::string>> items) {
    platform::FakePasteboard pasteboard;
    pasteboard.setContents({std::move(items)});
    return pasteboard;
}

TEST(ClipboardImage, PngUpToFiveMiBStaysAsItIs) {
    const std::string png(kMaxPlainPngBytes, 'p');
    EXPECT_EQ(compressIfNeeded(png), (ImageResult{kPngType, png}));
}

TEST(ClipboardImage, LargerPngBecomesJpegOrNothing) {
    // 1400 x 1300 pixels of noise: a PNG just over 5 MiB, its JPEG far smaller.
    const QImage picture = test::noisePicture(1400, 1300);
    const std::string png = encoded(picture, "PNG");
    ASSERT_GT(png.size(), kMaxPlainPngBytes);
    const auto result = compressIfNeeded(png);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->mimeType, kJpegType);
    EXPECT_LE(result->bytes.size(), kMaxImageBytes);
    EXPECT_EQ(result->bytes.substr(0, 3), "\xFF\xD8\xFF");
    // 20 MiB that no decoder takes cannot be made smaller: nothing, even with JPEG and TIFF beside it.
    const std::string junk = test::noise(20 << 20);
    EXPECT_FALSE(compressIfNeeded(junk));
    const auto pasteboard = holding({{kPngType, junk}, {kJpegType, encoded(picture, "JPEG")},
                                     {kTiffType, encoded(test::testPicture(), "TIFF")}});
    EXPECT_FALSE(extractImage(pasteboard));
    // Undecodable but within 12 MiB: the PNG as it is.
    const std::string middling = test::noise(6 << 20);
    EXPECT_EQ(compressIfNeeded(middling), (ImageResult{kPngType, middling}));
}

TEST(ClipboardImage, ClipboardPictureTypesInOrder) {
    const QImage picture = test::testPicture();
    const std::string png = encoded(picture, "PNG"), jpeg = encoded(picture, "JPEG");
    EXPECT_EQ(extractImage(holding({{kJpegType, jpeg}, {kPngType, png}})), (ImageResult{kPngType, png}));
    EXPECT_EQ(extractImage(holding({{kJpegType, jpeg}, {"text/plain", "x"}})), (ImageResult{kJpegType, jpeg}));
    EXPECT_FALSE(extractImage(holding({{"text/plain", "x"}})));
    EXPECT_FALSE(extractImage(holding({{kPngType, ""}})));
    // A JPEG over 12 MiB is passed over for the TIFF, which goes as PNG of the same pixels; BMP
    // (which keeps no alpha) and WebP alike.
    for (const auto& [type, bytes] : {std::pair<std::string, std::string>{kTiffType, encoded(picture, "TIFF")},
                                      {"image/bmp", encoded(picture, "BMP")},
                                      {"image/webp", encoded(picture, "WEBP", 100)}}) {
        const auto result = extractImage(holding({{kJpegType, std::string(13 << 20, 'j')}, {type, bytes}}));
        ASSERT_TRUE(result) << type;
        EXPECT_EQ(result->mimeType, kPngType) << type;
        EXPECT_EQ(pixelHashOfBytes(result->bytes), pixelHashOfBytes(bytes)) << type;
    }
    EXPECT_FALSE(extractImage(holding({{kTiffType, "not a tiff"}})));
}

TEST(ClipboardImage, PictureFiles) {
    quorvi::test::TempDir dir;
    const QImage picture = test::testPicture();
    const std::string png = encoded(picture, "PNG"), jpeg = encoded(picture, "JPEG");
    EXPECT_EQ(loadImageFileIfSupported(test::writeFile(dir / "a.PNG", png)), (ImageResult{kPngType, png}));
    EXPECT_EQ(loadImageFileIfSupported(test::writeFile(dir / "a.jpeg", jpeg)), (ImageResult{kJpegType, jpeg}));
    const std::string tiff = encoded(picture, "TIFF");
    const auto fromTiff = loadImageFileIfSupported(test::writeFile(dir / "a.tif", tiff));
    ASSERT_TRUE(fromTiff);
    EXPECT_EQ(fromTiff->mimeType, kPngType);
    EXPECT_EQ(pixelHashOfBytes(fromTiff->bytes), pixelHashOfBytes(tiff));
    EXPECT_FALSE(loadImageFileIfSupported(test::writeFile(dir / "a.txt", png)));
    EXPECT_FALSE(loadImageFileIfSupported(test::writeFile(dir / "empty.png", "")));
    EXPECT_FALSE(loadImageFileIfSupported(test::writeFile(dir / "big.jpg", std::string(kMaxImageBytes + 1, 'j'))));
    EXPECT_FALSE(loadImageFileIfSupported(test::writeFile(dir / "bad.tiff", "not a tiff")));
    EXPECT_FALSE(loadImageFileIfSupported(dir / "missing.png"));
}

}  // namespace
}  // namespace quorvi::app::clipboard
