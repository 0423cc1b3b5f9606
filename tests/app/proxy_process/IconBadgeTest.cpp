/*
 * Draws badges on a plain blue 300 by 300 icon and samples pixels of the result, so no stored
 * reference image is needed. A spot the badge leaves alone must read back as exactly blue. The
 * fixture keeps a QGuiApplication alive because Qt needs one to draw text.
 */
#include "app/services/IconCompositor.hpp"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvi::app {
namespace {

class IconBadgeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }

    static QImage blue() {
        QImage icon(300, 300, QImage::Format_ARGB32_Premultiplied);
        icon.fill(Qt::blue);
        return icon;
    }
    // QRect's bottom and right are inclusive, hence <=. Pure red and pure blue both have lightness
    // 127, so the limit of 200 counts only near-white pixels.
    static int whitePixels(const QImage& image, QRect area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (image.pixelColor(x, y).lightness() > 200) ++count;
        return count;
    }

    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    QGuiApplication app{argc, argv};
};

TEST_F(IconBadgeTest, DrawsTheTextOnARedDiscTopRight) {
    const QImage badged = IconCompositor::withBadge(blue(), "3");
    ASSERT_EQ(badged.size(), QSize(300, 300));
    const QColor rim = badged.pixelColor(300 - 50, 8);  // inside the disc, clear of the digit
    EXPECT_GT(rim.red(), 200);
    EXPECT_LT(rim.blue(), 80);
    EXPECT_GT(whitePixels(badged, QRect(200, 0, 100, 100)), 20);  // the digit
    EXPECT_EQ(badged.pixelColor(10, 290), QColor(Qt::blue));
    EXPECT_EQ(badged.pixelColor(150, 150), QColor(Qt::blue));
}

TEST_F(IconBadgeTest, LongTextsStayInTheTopBand) {
    // Two hundred digits are far wider than the icon, yet the size and the lower area must not
    // change.
    const QImage badged = IconCompositor::withBadge(blue(), QString(200, QChar(u'9')));
    ASSERT_EQ(badged.size(), QSize(300, 300));
    EXPECT_EQ(badged.pixelColor(150, 200), QColor(Qt::blue));
}

TEST_F(IconBadgeTest, NoTextOrNoIconLeavesItAlone) {
    EXPECT_EQ(IconCompositor::withBadge(blue(), ""), blue());
    EXPECT_TRUE(IconCompositor::withBadge(QImage(), "3").isNull());
}

}  // namespace
}  // namespace quorvi::app
