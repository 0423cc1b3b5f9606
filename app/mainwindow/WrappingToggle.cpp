/*
 * Puts a button without text beside a label that can wrap, and makes the two act as one control.
 * The checked state lives only in the button: the label forwards its clicks there, and the
 * disclosure arrow turns on the button's own toggled signal. setText() gives the label its visible
 * text and the button the same words for assistive tools.
 */
#include "app/mainwindow/WrappingToggle.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QToolButton>

namespace quorvi::app {
namespace {

// The label of a toggle: a press on it is a click on the button.
class ToggleLabel final : public WrapLabel {
public:
    ToggleLabel(QAbstractButton* button, QWidget* parent) : WrapLabel(parent), button_(button) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Acts on release, and only inside the label, so dragging off before letting go cancels the
    // click.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && button_->isEnabled())
            button_->click();
        WrapLabel::mouseReleaseEvent(event);
    }

private:
    QAbstractButton* button_;
};

}  // namespace

WrappingToggle::WrappingToggle(Kind kind, QWidget* parent) : QWidget(parent) {
    if (kind == Kind::checkBox) {
        button_ = new QCheckBox(this);
    } else {
        auto* arrow = new QToolButton(this);
        arrow->setAutoRaise(true);
        arrow->setArrowType(Qt::RightArrow);
        // The arrow tells open from closed; a checked tool button's sunken panel would say it twice.
        arrow->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;}"));
        connect(arrow, &QToolButton::toggled, arrow,
                [arrow](bool open) { arrow->setArrowType(open ? Qt::DownArrow : Qt::RightArrow); });
        button_ = arrow;
    }
    // A tool button is not checkable by default, and without this its arrow would never turn.
    button_->setCheckable(true);
    button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    label_ = new ToggleLabel(button_, this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kind == Kind::checkBox ? 2 : 4);
    // Top alignment keeps the button at the first line when the label wraps.
    row->addWidget(button_, 0, Qt::AlignTop);
    row->addWidget(label_, 1);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappingToggle::setText(const QString& text) {
    if (label_->text() != text) label_->setText(text);
    button_->setAccessibleName(text);
}

}  // namespace quorvi::app
