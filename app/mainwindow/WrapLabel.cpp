#include "app/mainwindow/WrapLabel.hpp"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace quorvi::app {

MeasuredLabel::MeasuredLabel(QWidget* parent) : QLabel(parent) { heights_.fill({-1, 0}); }

int MeasuredLabel::heightForWidth(int width) const {
    if (text() != measuredText_ || font() != measuredFont_) {
        measuredText_ = text();
        measuredFont_ = font();
        heights_.fill({-1, 0});
    }
    for (const auto& [w, h] : heights_)
        if (w == width) return h;
    const int height = QLabel::heightForWidth(width);
    heights_[next_] = {width, height};
    next_ = (next_ + 1) % heights_.size();
    return height;
}

WrapLabel::WrapLabel(QWidget* parent) : MeasuredLabel(parent) {
    // A framed label (a style sheet's border) otherwise indents its text by half an "x", which the
    // hints below would not count.
    setIndent(0);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QMargins WrapLabel::around() const {
    // What lies around the text: contents margins, and a style sheet's border and padding once it
    // is applied.
    ensurePolished();
    const QRect inner = contentsRect();
    return {inner.left(), inner.top(), width() - inner.right() - 1, height() - inner.bottom() - 1};
}

QSize WrapLabel::sizeHint() const {
    const QMargins margins = around();
    // Measured as the label measures its wrapped text, on a line without end.
    const QSize line = fontMetrics()
                           .boundingRect(QRect(0, 0, 1 << 20, 2000), Qt::TextWordWrap | int(alignment()), text())
                           .size();
    // Two pixels more than the line: wrapping measures its pieces with their rounding.
    return {line.width() + margins.left() + margins.right() + 2, line.height() + margins.top() + margins.bottom()};
}

QSize WrapLabel::minimumSizeHint() const {
    const QMargins margins = around();
    // The widest piece between two places a line may break: words, or in scripts without blanks
    // (Chinese, Japanese) single characters.
    const QString shown = text();
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, shown);
    int widest = 0;
    qsizetype from = 0;
    while (breaks.toNextBoundary() != -1) {
        const qsizetype to = breaks.position();
        widest = std::max(widest, fontMetrics().horizontalAdvance(shown.mid(from, to - from).trimmed()));
        from = to;
    }
    return {widest + margins.left() + margins.right() + 2, fontMetrics().height() + margins.top() + margins.bottom()};
}

}  // namespace quorvi::app
