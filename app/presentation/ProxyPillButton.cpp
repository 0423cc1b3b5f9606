/*
 * Paints a tool button as a rounded pill: the fill first, the border over it, and the style's own
 * icon and text last, so that each layer lies on the one before.
 */
#include "app/presentation/ProxyPillButton.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionToolButton>

namespace quorvi::app {

ProxyPillButton::ProxyPillButton(double fillOpacity, QWidget* parent) : QToolButton(parent), fillOpacity_(fillOpacity) {
    setFocusPolicy(Qt::NoFocus);
    setAutoRaise(true);
}

QColor ProxyPillButton::fillColour() const {
    QColor fill(Qt::white);
    fill.setAlphaF(static_cast<float>(fillOpacity_));
    return fill;
}

void ProxyPillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    // A stroke is centred on its path, so the outline moves in by half the border, 0.25 for a
    // width of 0.5; otherwise the outer half would be cut off at the widget's edge.
    const double inset = kBorderWidth / 2;
    pill.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kCornerRadius, kCornerRadius);
    painter.fillPath(pill, fillColour());
    QColor border(Qt::white);
    border.setAlphaF(static_cast<float>(kBorderOpacity));
    painter.setPen(QPen(border, kBorderWidth));
    painter.drawPath(pill);
    // The image and text only: the pill stands in for the style's raised or pressed panel.
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_Raised | QStyle::State_On);
    option.rect = rect();
    style()->drawControl(QStyle::CE_ToolButtonLabel, &option, &painter, this);
}

}  // namespace quorvi::app
