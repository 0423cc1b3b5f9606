// The rounded box of the cards, copied from what was drawn before: each size and each colour gets
// its own, in any order, and its corners stay clear.
#include "app/mainwindow/ViewKit.hpp"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

class BoxWidget final : public QWidget {
public:
    QColor fill;
    QColor edge;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintRoundedBox(painter, *this, 10, fill, edge, 1);
    }
};

TEST(RoundedBox, EachSizeAndColourGetsItsOwnBox) {
    struct Row {
        QSize size;
        QColor fill;
        QColor edge;
    };
    // Same size with another fill, another size with the same fill, and back to the first.
    const std::vector<Row> rows{{{200, 80}, Qt::red, Qt::black},   {{200, 80}, Qt::blue, Qt::black},
                                {{120, 300}, Qt::blue, Qt::black}, {{120, 300}, Qt::blue, Qt::green},
                                {{200, 80}, Qt::red, Qt::black}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        BoxWidget box;
        box.setAttribute(Qt::WA_NoSystemBackground);
        box.fill = rows[i].fill;
        box.edge = rows[i].edge;
        box.resize(rows[i].size);
        QImage image(rows[i].size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        box.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QSize s = rows[i].size;
        EXPECT_EQ(image.pixelColor(s.width() / 2, s.height() / 2), rows[i].fill) << "filled";
        EXPECT_EQ(image.pixelColor(s.width() / 2, 0).rgb(), rows[i].edge.rgb()) << "outlined at the top";
        EXPECT_EQ(image.pixelColor(s.width() / 2, s.height() - 1).rgb(), rows[i].edge.rgb()) << "and the bottom";
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "a clear corner";
        EXPECT_EQ(image.pixelColor(s.width() - 1, s.height() - 1).alpha(), 0);
    }
}

// Whatever its size and radius (a pill, a box smaller than the corners, a wide outline), the box
// painted from its corners is the box drawn whole, pixel for pixel.
TEST(RoundedBox, ItsStretchedCornersPaintTheWholeBox) {
    struct Row {
        QSize size;
        double radius;
        double edgeWidth;
    };
    const std::vector<Row> rows{{{420, 96}, 14, 1},  {{300, 28}, 13.5, 1}, {{18, 18}, 8, 1},
                                {{260, 140}, 14, 1.4}, {{90, 400}, 12, 0},  {{33, 70}, 16, 1}};
    const QColor fill(250, 250, 252);
    const QColor edge(10, 132, 255, 90);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.size.width()) + "x" + std::to_string(row.size.height()));
        BoxWidget box;
        box.setAttribute(Qt::WA_NoSystemBackground);
        box.resize(row.size);
        QImage painted(row.size, QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::transparent);
        {
            QPainter painter(&painted);
            paintRoundedBox(painter, box, row.radius, fill, edge, row.edgeWidth);
        }
        QImage whole(row.size, QImage::Format_ARGB32_Premultiplied);
        whole.fill(Qt::transparent);
        {
            QPainter painter(&whole);
            painter.setRenderHint(QPainter::Antialiasing);
            const double inset = row.edgeWidth / 2;
            QPainterPath path;
            path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(row.size)).adjusted(inset, inset, -inset, -inset),
                                row.radius, row.radius);
            painter.fillPath(path, fill);
            if (row.edgeWidth > 0) {
                painter.setPen(QPen(edge, row.edgeWidth));
                painter.drawPath(path);
            }
        }
        int differing = 0;
        for (int y = 0; y < row.size.height(); ++y)
            for (int x = 0; x < row.size.width(); ++x)
                if (painted.pixel(x, y) != whole.pixel(x, y)) ++differing;
        EXPECT_EQ(differing, 0);
    }
}

}  // namespace
}  // namespace quorvi::app
