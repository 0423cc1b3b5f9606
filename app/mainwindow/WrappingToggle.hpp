// A check box or a disclosure arrow beside its label, which wraps when the width is short (a
// check box's or tool button's own text never wraps). A click on the label is a click on the
// button; the button carries the label's text as its accessible name.
#pragma once

#include "app/mainwindow/WrapLabel.hpp"

#include <QWidget>

class QAbstractButton;

namespace quorvi::app {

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
