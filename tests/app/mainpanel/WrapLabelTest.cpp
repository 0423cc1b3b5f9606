// A wrapping label's least width is its widest unbreakable piece: a word, or in scripts without
// blanks a single character. At that width every piece shows whole, and its height holds them all.
#include "app/mainwindow/ViewKit.hpp"
#include "app/mainwindow/WrapLabel.hpp"

#include <gtest/gtest.h>

namespace quorvi::app::testing {
namespace {

struct WrapCase {
    const char* text;
    bool breaks;  // whether the text has more than one piece
};

TEST(WrapLabel, ItsLeastWidthIsItsWidestPieceAndShowsEveryPieceWhole) {
    for (const WrapCase& c : {WrapCase{"Dispositivos", false}, WrapCase{"Security & Access", true},
                              WrapCase{"セキュリティとアクセス", true}, WrapCase{"网络与日志", true},
                              WrapCase{"Сеть и журналы", true}}) {
        SCOPED_TRACE(c.text);
        WrapLabel label(nullptr);
        label.setFont(pixelFont(13.5, QFont::DemiBold));
        label.setText(QString::fromUtf8(c.text));
        const int least = label.minimumSizeHint().width();
        const int line = label.sizeHint().width();
        if (c.breaks)
            EXPECT_LT(least, line - 2);
        else
            EXPECT_NEAR(least, line, 2);
        label.resize(least, label.heightForWidth(least));
        const QRect box = label.contentsRect();
        const QRect wrapped =
            label.fontMetrics().boundingRect(QRect(0, 0, box.width(), 100000), Qt::TextWordWrap, label.text());
        EXPECT_LE(wrapped.width(), box.width());
        EXPECT_LE(wrapped.height(), box.height());
    }
}

}  // namespace
}  // namespace quorvi::app::testing
