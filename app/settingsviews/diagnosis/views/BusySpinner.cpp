/*
 * Draws a quarter arc over a faint full ring and turns it on a timer. Showing the widget starts
 * the timer, a tick advances angle_ and asks for a repaint, and hiding the widget stops the timer,
 * so a hidden spinner costs no ticks.
 */
#include "app/settingsviews/diagnosis/views/BusySpinner.hpp"

#include <QPainter>
#include <QTimerEvent>

namespace quorvi::app {

namespace {
constexpr int kStepMs = 80;
constexpr int kStepDegrees = 30;
}  // namespace

BusySpinner::BusySpinner(int size, QWidget* parent) : QWidget(parent) { setFixedSize(size, size); }

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = qMax(1.5, width() / 8.0);
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor track = palette().color(QPalette::Highlight);
    track.setAlphaF(0.2);
    painter.setPen(QPen(track, pen));
    painter.drawEllipse(box);
    painter.setPen(QPen(palette().color(QPalette::Highlight), pen, Qt::SolidLine, Qt::RoundCap));
    // A quarter turn of arc, in sixteenths of a degree, counter-clockwise from three o'clock.
    painter.drawArc(box, -angle_ * 16, 90 * 16);
}

void BusySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start(kStepMs, this);
}

void BusySpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void BusySpinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) return QWidget::timerEvent(event);
    // Twelve steps of 30 degrees at 80 ms make a full turn in 960 ms; the remainder takes 330 back
    // to 0.
    angle_ = (angle_ + kStepDegrees) % 360;
    update();
}

}  // namespace quorvi::app
