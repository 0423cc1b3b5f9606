#include "app/settingsviews/diagnosis/views/WrappingToggle.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QToolButton>

#include <algorithm>

namespace quorvi::app {
namespace {

// The label of a toggle: a press on it is a click on the button.
class ToggleLabel final : public WrapLabel {
public:
    ToggleLabel(QAbstractButton* button, QWidget* parent) : WrapLabel(parent), button_(button) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && button_->isEnabled())
            button_->click();
        WrapLabel::mouseReleaseEvent(event);
    }

private:
    QAbstractButton* button_;
};

}  // namespace

WrapLabel::WrapLabel(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize WrapLabel::sizeHint() const {
    // A style sheet's padding and border count as the frame once it is applied.
    ensurePolished();
    const QMargins margins = contentsMargins() + QMargins(frameWidth(), frameWidth(), frameWidth(), frameWidth());
    // Measured as the label measures its wrapped text, on a line without end.
    const QSize line = fontMetrics()
                           .boundingRect(QRect(0, 0, 1 << 20, 2000), Qt::TextWordWrap | int(alignment()), text())
                           .size();
    // Two pixels more than the line: wrapping measures its pieces with their rounding.
    return {line.width() + margins.left() + margins.right() + 2, line.height() + margins.top() + margins.bottom()};
}

QSize WrapLabel::minimumSizeHint() const {
    ensurePolished();
    const QMargins margins = contentsMargins() + QMargins(frameWidth(), frameWidth(), frameWidth(), frameWidth());
    int widest = 0;
    for (const QString& word : text().split(QChar(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, fontMetrics().horizontalAdvance(word));
    // Scripts without blanks break between any two characters.
    widest = std::min(widest, fontMetrics().size(Qt::TextSingleLine, text()).width());
    return {widest + margins.left() + margins.right() + 2, fontMetrics().height() + margins.top() + margins.bottom()};
}

WrappingToggle::WrappingToggle(Kind kind, QWidget* parent) : QWidget(parent) {
    if (kind == Kind::checkBox) {
        button_ = new QCheckBox(this);
    } else {
        auto* arrow = new QToolButton(this);
        arrow->setAutoRaise(true);
        arrow->setArrowType(Qt::RightArrow);
        connect(arrow, &QToolButton::toggled, arrow,
                [arrow](bool open) { arrow->setArrowType(open ? Qt::DownArrow : Qt::RightArrow); });
        button_ = arrow;
    }
    button_->setCheckable(true);
    button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    label_ = new ToggleLabel(button_, this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kind == Kind::checkBox ? 2 : 4);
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
