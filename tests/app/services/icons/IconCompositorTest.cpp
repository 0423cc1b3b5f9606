/*
 * Draws small test icons in plain colours, passes them through the icon compositor and checks
 * single pixels of what comes out. Positions are given in points of a 256-point canvas and turned
 * into pixels by `at`, while `near` allows for blending and scaling. The first tests cover the
 * cropped squircle, its white mask and the badge with its fallbacks; the later ones cover PNG
 * encoding and where installed images may come from.
 */
#include "app/services/IconCompositor.hpp"

#include "tests/app/services/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QPainter>

#include <unistd.h>

namespace quorvi::app {
namespace {

// Far enough apart that `near` can't take one for another, so a colour tells which layer a pixel
// came from.
const QColor kMarginRed(255, 0, 0);
const QColor kInnerBlue(0, 0, 255);
const QColor kGreen(0, 200, 0);

// An application icon of 512 pixels: red in the 25/256 margin, blue inside, with a transparent
// hole at the inner area's top-left corner (the icon's shape).
QImage appIcon() {
    // The margin is 25/256 of 512, which is 50 pixels, and leaves 512 - 100 = 412 for the inside.
    QImage icon(512, 512, QImage::Format_ARGB32_Premultiplied);
    icon.fill(kMarginRed);
    QPainter p(&icon);
    p.fillRect(50, 50, 412, 412, kInnerBlue);
    // Source mode replaces the pixels. With the default mode, painting a transparent colour would
    // leave the blue as it was.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(50, 50, 40, 40, Qt::transparent);
    return icon;
}

QImage solid(QColor color, int side = 64) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// The pixel at a point of the 256-point canvas (2 pixels a point).
QColor at(const QImage& image, double xPoints, double yPoints) {
    // The cast cuts off the fraction: 199.36 points become 398.72 and so pixel 398.
    return image.pixelColor(static_cast<int>(xPoints * 2), static_cast<int>(yPoints * 2));
}

// Compares each channel by itself, alpha too, so a half-transparent pixel doesn't pass for a solid
// one.
bool near(QColor a, QColor b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

TEST(IconCompositorTest, SquircleLeavesOutTheMarginAndTheMaskIsAWhiteSilhouette) {
    const IconCompositor icons(appIcon(), std::nullopt);
    ASSERT_TRUE(icons.squircle() && icons.whiteMask());
    // Cropping enlarges 412 pixels to 512, so the 40-pixel hole grows to about 49 pixels, or 24
    // points. The point (5, 5) lies well inside it.
    const QImage& squircle = *icons.squircle();
    EXPECT_EQ(squircle.size(), QSize(512, 512));
    // No red anywhere near the edges: the margin is cropped away.
    for (double p : {1.0, 128.0, 254.0}) {
        EXPECT_TRUE(near(at(squircle, p, 254), kInnerBlue)) << p;
        EXPECT_TRUE(near(at(squircle, 254, p), kInnerBlue)) << p;
    }
    // The hole (40 of 412 source pixels at the top-left) stays transparent.
    EXPECT_EQ(at(squircle, 5, 5).alpha(), 0);
    const QImage& mask = *icons.whiteMask();
    EXPECT_TRUE(near(at(mask, 128, 128), QColor(255, 255, 255, 255)));
    EXPECT_EQ(at(mask, 5, 5).alpha(), 0);
}

TEST(IconCompositorTest, BadgedIconDrawsTheIconInsetAndTheSquircleBadgeWithAWhiteRim) {
    const IconCompositor icons(appIcon(), std::nullopt);
    const QImage badged = icons.compositeWithQuorviBadge(solid(kGreen));
    EXPECT_EQ(badged.size(), QSize(512, 512));
    // The point (4, 4) is pixel 8, and the inset ends at pixel 16.
    EXPECT_EQ(at(badged, 4, 4).alpha(), 0) << "outside the 8-point inset";
    EXPECT_TRUE(near(at(badged, 60, 60), kGreen));
    // The badge (150.72, 150.72, 97.28, 97.28) shows the squircle; its centre is blue.
    EXPECT_TRUE(near(at(badged, 199.36, 199.36), kInnerBlue));
    // The 3-point rim around it is (nearly) white: the white silhouette at 0.95 over the icon.
    for (auto [x, y] : {std::pair{149.2, 199.36}, std::pair{199.36, 149.2}, std::pair{249.2, 199.36}}) {
        // The left sample is 1.52 points outside the badge's edge at 150.72, about the middle of
        // the rim. White at 0.95 over the green icon gives a red of about 242, above the limit of
        // 220.
        const QColor rim = at(badged, x, y);
        EXPECT_GT(rim.red(), 220) << x << "," << y;
        EXPECT_GT(rim.green(), 220) << x << "," << y;
        EXPECT_GT(rim.blue(), 220) << x << "," << y;
    }
    // Just inside the badge rectangle it is the badge, not the rim.
    EXPECT_TRUE(near(at(badged, 152, 199.36), kInnerBlue));
}

TEST(IconCompositorTest, WithoutAnIconAnAccentRoundedSquareCarriesTheBadge) {
    const IconCompositor icons(appIcon(), std::nullopt);
    const QImage badged = icons.compositeWithQuorviBadge(std::nullopt);
    EXPECT_TRUE(near(at(badged, 128, 60), IconCompositor::kAccent));
    // The corner's circle has its centre at (66, 66). From there (22, 22) is about 62 points away,
    // more than the radius of 46, so it is outside the shape though inside the square.
    EXPECT_EQ(at(badged, 22, 22).alpha(), 0) << "the corner radius of 46 leaves the corner empty";
    EXPECT_EQ(at(badged, 10, 128).alpha(), 0) << "outside (20, 20, 216, 216)";
    EXPECT_TRUE(near(at(badged, 199.36, 199.36), kInnerBlue));
}

TEST(IconCompositorTest, WithoutBrandAssetsTheBadgeIsACyanRoundedSquare) {
    const IconCompositor icons(std::nullopt, std::nullopt);
    EXPECT_FALSE(icons.squircle().has_value());
    const QImage badged = icons.compositeWithQuorviBadge(solid(kGreen));
    EXPECT_TRUE(near(at(badged, 199.36, 199.36), IconCompositor::kCyan));
    // This point is 0.78 points inside the badge's rectangle on both axes, and still shows the
    // icon because the corner is rounded off.
    EXPECT_TRUE(near(at(badged, 151.5, 151.5), kGreen)) << "the badge's rounded corner";
}

TEST(IconCompositorTest, BrandMarkFallsBackToSquircleThenIconThenFallback) {
    const QImage fallback = solid(kGreen, 16);
    // The three sources differ in size (mark 32, squircle 512, fallback 16), so the size alone
    // tells which one was taken.
    EXPECT_EQ(IconCompositor(appIcon(), solid(kMarginRed, 32), fallback).brandMarkIcon().size(), QSize(32, 32));
    EXPECT_EQ(IconCompositor(appIcon(), std::nullopt, fallback).brandMarkIcon(),
              *IconCompositor(appIcon(), std::nullopt).squircle());
    EXPECT_EQ(IconCompositor(std::nullopt, std::nullopt, fallback).brandMarkIcon(), fallback);
}

TEST(IconCompositorTest, Base64PngHasTheAskedSizeAndAbsentGivesEmpty) {
    const std::string text = IconCompositor::encodeIconToBase64PNG(appIcon(), 128);
    ASSERT_FALSE(text.empty());
    // The text has to be one line, without the breaks some encoders insert.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(text)), "PNG"));
    EXPECT_EQ(decoded.size(), QSize(128, 128));
    EXPECT_TRUE(near(decoded.pixelColor(64, 64), kInnerBlue));
    EXPECT_EQ(IconCompositor::encodeIconToBase64PNG(std::nullopt, 128), "");
    // A size that can't make an image, infinite or 0, gives the same empty text as an absent icon.
    EXPECT_EQ(IconCompositor::encodeIconToBase64PNG(appIcon(), std::numeric_limits<double>::infinity()), "");
    EXPECT_EQ(IconCompositor::encodeIconToBase64PNG(appIcon(), 0), "");
}

TEST(IconCompositorTest, ShippedIconAndBrandMarkAreEmbedded) {
    // No folder exists beside this executable path, so the image can only come from inside the
    // program.
    const auto icon = IconCompositor::findInstalledImage("AppIcon", "/nonexistent/bin/quorvi");
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->size(), QSize(512, 512));
    // Pixel 10 lies in the 50-pixel margin; 60 in the next check is just past it.
    EXPECT_EQ(icon->pixelColor(10, 10).alpha(), 0) << "the 25/256 transparent margin";
    EXPECT_EQ(icon->pixelColor(256, 60).alpha(), 255);
    const auto mark = IconCompositor::findInstalledImage("BrandMark", "/nonexistent/bin/quorvi");
    ASSERT_TRUE(mark.has_value());
    EXPECT_FALSE(IconCompositor::shared().rawAppIcon()->isNull());
    EXPECT_EQ(IconCompositor::shared().brandMarkIcon().size(), mark->size());
}

// Images come from the installation only: ones planted in the working directory are ignored.
TEST(IconCompositorTest, InstalledImagesComeFromResourcesOrShareNeverFromTheWorkingDirectory) {
    testing::TempDir work;
    testing::TempDir install;
    // Each of these folders gets red images of 64 pixels, a size that neither the embedded icon
    // (512) nor the installed image (40) has.
    for (const char* folder : {"Resources", "apps/macos/Resources", "share/quorvi", "."}) {
        std::filesystem::create_directories(work / folder);
        for (const char* name : {"AppIcon.png", "Extra.png"}) {
            ASSERT_TRUE(solid(kMarginRed).save(QString::fromStdString((work / folder / name).string())));
        }
    }
    // The working directory belongs to the whole process, so it is kept here and put back before
    // the results are checked: a failed ASSERT leaves the test at once.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    const auto exe = install / "bin/quorvi";
    const auto embedded = IconCompositor::findInstalledImage("AppIcon", exe);
    const auto extraBefore = IconCompositor::findInstalledImage("Extra", exe);
    // Taken from the working directory, this path would lead to the planted
    // `share/quorvi/Extra.png`, so a relative path must find nothing.
    const auto extraRelative = IconCompositor::findInstalledImage("Extra", "bin/quorvi");
    std::filesystem::create_directories(install / "share/quorvi");
    ASSERT_TRUE(solid(kGreen, 40).save(QString::fromStdString((install / "share/quorvi/Extra.png").string())));
    // The same lookup as `extraBefore`, now with the file in place: the earlier miss must not be
    // remembered.
    const auto extraInstalled = IconCompositor::findInstalledImage("Extra", exe);
    std::filesystem::current_path(previous);
    ASSERT_TRUE(embedded.has_value());
    EXPECT_EQ(embedded->size(), QSize(512, 512)) << "the planted icon was taken";
    EXPECT_FALSE(extraBefore.has_value());
    EXPECT_FALSE(extraRelative.has_value()) << "a relative executable path";
    ASSERT_TRUE(extraInstalled.has_value());
    EXPECT_EQ(extraInstalled->size(), QSize(40, 40));
}

}  // namespace
}  // namespace quorvi::app
