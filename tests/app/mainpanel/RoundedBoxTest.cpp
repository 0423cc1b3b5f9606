// The rounded box of the cards, copied from what was drawn before: each size and each colour gets
// its own, in any order, and its corners stay clear.
#include "app/mainwindow/ViewKit.hpp"

#include <QImage>
#include <QPainter>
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

}  // namespace
}  // namespace quorvi::app
