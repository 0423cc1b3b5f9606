/*
 * Draws a drop hint as a tinted frame with a pill in the middle and a label on top of it. A new
 * text or a new size leads to relayout(), which computes the pill and the label's place; painting
 * only uses that stored rectangle.
 */
#include "app/presentation/FileDropOverlayView.hpp"

#include "app/l10n/L10n.hpp"
#include "app/presentation/HoverTitlebarModel.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace quorvi::app {

// The label starts with a default text and no layout; the pill gets its first rectangle from a
// resize event or from setCount().
FileDropOverlayView::FileDropOverlayView(QWidget* parent) : QWidget(parent), label_(new QLabel(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = label_->font();
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    label_->setFont(font);
    label_->setAlignment(Qt::AlignCenter);
    label_->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 235);"));
    const std::string_view text = L10n::t("proxy.drop_default");
    label_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void FileDropOverlayView::setCount(int count, const std::optional<std::string>& targetTitle) {
    label_->setText(QString::fromStdString(proxy_titlebar::dropText(count, targetTitle)));
    relayout();
}

// The pill is as wide as the text plus 32, at least 220, and leaves 20 free on both sides if the
// view allows it. In a view 800 wide, a text of 300 gives min(760, 332) = 332; in one 200 wide the
// 220 minimum wins and the pill reaches past both edges.
void FileDropOverlayView::relayout() {
    const double natural = std::ceil(label_->sizeHint().width()) + 32;
    const double width = std::min(std::max(double(this->width()) - 40, 220.0), std::max(natural, 220.0));
    const int w = static_cast<int>(std::round(width));
    pill_ = QRect((this->width() - w) / 2, (height() - 42) / 2, w, 42);
    label_->setGeometry(pill_.x() + 12, pill_.y() + 11, w - 24, 20);
    update();
}

void FileDropOverlayView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void FileDropOverlayView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tint;
    // Inset by half the 2.5 border so that the stroke stays inside the view.
    tint.addRoundedRect(QRectF(rect()).adjusted(1.25, 1.25, -1.25, -1.25), 10, 10);
    painter.fillPath(tint, QColor(10, 132, 255, 36));
    painter.setPen(QPen(QColor(10, 132, 255, 217), 2.5));
    painter.drawPath(tint);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(pill_), 14, 14);
    painter.fillPath(pill, QColor(28, 28, 32, 200));
}

}  // namespace quorvi::app
