/*
 * Draws a thin grip and turns mouse input on it into drag and double-click callbacks. Presses,
 * moves and releases go through the tracker, which decides when a press has become a drag; the
 * widget forwards the resulting translation and end. Hover and drag state together choose the
 * brighter look, so a change in either asks for a repaint.
 */
#include "app/devicebook/views/DrawerResizeHandle.hpp"

#include "app/l10n/L10n.hpp"
#include "app/mainwindow/ViewKit.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorvi::app {

// The distance counts both axes but only the vertical part is reported. With a minimum of 1, a
// move from (100, 100) to (101, 100) starts the drag and reports 0. Once started, moving back to
// the press point still reports.
std::optional<double> VerticalDragTracker::move(QPoint global) {
    if (!pressedAt_) return std::nullopt;
    const QPoint delta = global - *pressedAt_;
    if (!dragging_ && std::hypot(delta.x(), delta.y()) < minimumDistance_) return std::nullopt;
    dragging_ = true;
    return static_cast<double>(delta.y());
}

// The flag is read before it is cleared, so a press without enough movement returns false and
// reports no end.
bool VerticalDragTracker::release() {
    const bool ended = dragging_;
    pressedAt_.reset();
    dragging_ = false;
    return ended;
}

DrawerResizeHandle::DrawerResizeHandle(DrawerDragActions drag, std::function<void()> onDoubleClick, QWidget* parent)
    : QWidget(parent), drag_(std::move(drag)), onDoubleClick_(std::move(onDoubleClick)) {
    setObjectName("quorvi.devices.drawer.grip");
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::SizeVerCursor);
    setAttribute(Qt::WA_Hover);
    retranslate();
}

void DrawerResizeHandle::retranslate() {
    const QString help = qs(L10n::t("drawer.resize_help"));
    setToolTip(help);
    setAccessibleName(help);
}

void DrawerResizeHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool lit = hovering_ || tracker_.dragging();
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(lit ? 0.95 : 0.75);
    painter.fillRect(rect(), fill);
    const QColor accent = palette().color(QPalette::Highlight);
    QColor line = accent;
    line.setAlphaF(0.65);
    painter.fillRect(QRectF(0, 0, width(), 1), lit ? line : palette().color(QPalette::Mid));
    QColor capsule = lit ? accent : toneColor("secondary");
    capsule.setAlphaF(lit ? 0.85 : 0.35);
    QPainterPath path;
    // Centred in the strip: at a height of 8 the top is (8 - 3.5) / 2 = 2.25. The radius 1.75 is
    // half the thickness, which rounds the ends fully.
    const QRectF pill((width() - 36) / 2.0, (height() - 3.5) / 2.0, 36, 3.5);
    path.addRoundedRect(pill, 1.75, 1.75);
    painter.fillPath(path, capsule);
}

void DrawerResizeHandle::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QWidget::enterEvent(event);
}

void DrawerResizeHandle::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QWidget::leaveEvent(event);
}

void DrawerResizeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) tracker_.press(event->globalPosition().toPoint());
}

void DrawerResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    // Repaints only on the move that starts the drag, since later moves leave the look unchanged.
    const bool was = tracker_.dragging();
    if (const auto dy = tracker_.move(event->globalPosition().toPoint()); dy && drag_.changed) drag_.changed(*dy);
    if (was != tracker_.dragging()) update();
}

void DrawerResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (tracker_.release()) {
        // The cursor is the grip's own: over the grip it stays the up-down arrows, elsewhere the
        // widget under the pointer shows its own (the arrow).
        hovering_ = rect().contains(event->position().toPoint());
        update();
        if (drag_.ended) drag_.ended();
    }
}

// Qt delivers the second press as this event, so the tracker gets no press from it and the release
// that follows ends no drag.
void DrawerResizeHandle::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onDoubleClick_) onDoubleClick_();
}

}  // namespace quorvi::app
