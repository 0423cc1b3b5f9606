/*
 * Draws a rounded dark panel and lays a single label over it that holds all the text. The label
 * starts with the waiting text, and each telemetry update replaces it whole, so the class keeps no
 * statistics of its own.
 */
#include "app/presentation/DebugStatsHUDView.hpp"

#include "app/l10n/L10n.hpp"
#include "app/presentation/HoverTitlebarModel.hpp"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

namespace quorvi::app {

DebugStatsHUDView::DebugStatsHUDView(QWidget* parent) : QWidget(parent), label_(new QLabel(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(10);
    font.setWeight(QFont::Medium);
    label_->setFont(font);
    label_->setStyleSheet(QStringLiteral("color: rgb(115, 250, 166);"));
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    showWaiting();
}

void DebugStatsHUDView::showWaiting() {
    const std::string_view text = L10n::t("proxy.hud_waiting");
    label_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// Hides QWidget's own update overloads, so a plain repaint request on this type has to name
// QWidget::update.
void DebugStatsHUDView::update(const VideoStreamTelemetry& telemetry, bool isIdle) {
    label_->setText(QString::fromStdString(proxy_titlebar::hudText(telemetry, isIdle)));
}

void DebugStatsHUDView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Keeps the text off the panel's edge: a 200 by 60 view gives a label of 184 by 48.
    label_->setGeometry(rect().adjusted(8, 6, -8, -6));
}

void DebugStatsHUDView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The inset is half the 0.5 pen width, so the outline stays inside the widget and isn't
    // clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
    painter.fillPath(shape, QColor(0, 0, 0, 184));
    painter.setPen(QPen(QColor(255, 255, 255, 56), 0.5));
    painter.drawPath(shape);
}

}  // namespace quorvi::app
