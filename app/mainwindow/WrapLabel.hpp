// Labels that wrap. A wrapped label's height for a width costs a layout of its text;
// a page asks for it many times per width while it lays out, so these keep the answers until
// their text or font changes.
#pragma once

#include <QFont>
#include <QMargins>
#include <QLabel>

#include <array>
#include <utility>

namespace quorvi::app {

class MeasuredLabel : public QLabel {
public:
    explicit MeasuredLabel(QWidget* parent);
    int heightForWidth(int width) const override;

private:
    // The last widths asked for, with their heights, for this text in this font.
    mutable QString measuredText_;
    mutable QFont measuredFont_;
    mutable std::array<std::pair<int, int>, 4> heights_{};
    mutable std::size_t next_ = 0;
};

// A wrapping label that asks for one line: its size hint is the unwrapped text, its minimum the
// longest word, and below its hint it wraps (height for width).
class WrapLabel : public MeasuredLabel {
public:
    explicit WrapLabel(QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QMargins around() const;
};

}  // namespace quorvi::app
