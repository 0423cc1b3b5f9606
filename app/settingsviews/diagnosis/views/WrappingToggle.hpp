// A check box or a disclosure arrow beside its label, which wraps when the width is short (a
// check box's or tool button's own text never wraps). A click on the label is a click on the
// button; the button carries the label's text as its accessible name.
#pragma once

#include <QLabel>
#include <QWidget>

class QAbstractButton;

namespace quorvi::app {

// A wrapping label that asks for one line: its size hint is the unwrapped text, its minimum the
// longest word, and below its hint it wraps (height for width).
class WrapLabel : public QLabel {
public:
    explicit WrapLabel(QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

class WrappingToggle final : public QWidget {
public:
    enum class Kind { checkBox, disclosure };
    WrappingToggle(Kind kind, QWidget* parent);

    void setText(const QString& text);
    QAbstractButton* button() const { return button_; }
    QLabel* label() const { return label_; }

private:
    QAbstractButton* button_;
    QLabel* label_;
};

}  // namespace quorvi::app
