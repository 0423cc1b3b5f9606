#include "app/settingsviews/diagnosis/views/LinkDiagCard.hpp"

#include <QPainter>
#include <QPainterPath>

namespace quorvi::app {

LinkDiagCard::LinkDiagCard(std::optional<QColor> tint, double strokeOpacity, int padding, bool fillHeight,
                           QWidget* parent)
    : QFrame(parent), tint_(tint), strokeOpacity_(strokeOpacity) {
    setContentsMargins(padding, padding, padding, padding);
    setSizePolicy(QSizePolicy::Expanding, fillHeight ? QSizePolicy::Expanding : QSizePolicy::Preferred);
}

void LinkDiagCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 12, 12);
    painter.fillPath(shape, palette().color(QPalette::Base));
    QColor line = tint_ ? *tint_ : palette().color(QPalette::WindowText);
    if (tint_) {
        QColor wash = *tint_;
        wash.setAlphaF(0.055);
        painter.fillPath(shape, wash);
    }
    line.setAlphaF(strokeOpacity_);
    painter.setPen(QPen(line, 1));
    painter.drawPath(shape);
}

}  // namespace quorvi::app
