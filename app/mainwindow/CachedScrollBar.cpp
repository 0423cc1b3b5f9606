/*
 * Keeps one pixmap of the bar as the style drew it, together with the option and palette key it
 * was drawn for. Each paint builds the current option, has the style draw again only when the
 * look, palette or pixel ratio differs, and then copies the pixmap. The mouse handlers keep the
 * pressed part in pressed_, from which drawnOption() marks it sunken.
 */
#include "app/mainwindow/CachedScrollBar.hpp"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace quorvi::app {
namespace {

// Everything of the option the style reads to draw the bar.
bool sameLook(const QStyleOptionSlider& a, const QStyleOptionSlider& b) {
    // A change in a field left out here would go on showing the old pixmap. The rect covers a
    // resize.
    return a.rect == b.rect && a.state == b.state && a.direction == b.direction && a.subControls == b.subControls &&
           a.activeSubControls == b.activeSubControls && a.orientation == b.orientation && a.minimum == b.minimum &&
           a.maximum == b.maximum && a.sliderPosition == b.sliderPosition && a.sliderValue == b.sliderValue &&
           a.singleStep == b.singleStep && a.pageStep == b.pageStep && a.upsideDown == b.upsideDown;
}

}  // namespace

CachedScrollBar::CachedScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

// The option as the bar's own painting builds it: the part pressed, else the part under the
// pointer, is the active one.
QStyleOptionSlider CachedScrollBar::drawnOption() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    // The pressed part stays active even while the pointer is dragged off it.
    if (pressed_ != QStyle::SC_None) {
        option.activeSubControls = pressed_;
        option.state |= QStyle::State_Sunken;
    } else if (underMouse()) {
        option.activeSubControls =
            style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option, mapFromGlobal(QCursor::pos()), this);
    }
    return option;
}

void CachedScrollBar::mousePressEvent(QMouseEvent* event) {
    QStyleOptionSlider option;
    initStyleOption(&option);
    // Set before the base handler runs, so a repaint it causes already sees the pressed part.
    pressed_ = style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option, event->position().toPoint(), this);
    QScrollBar::mousePressEvent(event);
}

void CachedScrollBar::mouseReleaseEvent(QMouseEvent* event) {
    pressed_ = QStyle::SC_None;
    QScrollBar::mouseReleaseEvent(event);
    update();
}

void CachedScrollBar::paintEvent(QPaintEvent*) {
    const QStyleOptionSlider option = drawnOption();
    const double ratio = devicePixelRatioF();
    const qint64 paletteKey = palette().cacheKey();
    if (look_.isNull() || look_.devicePixelRatio() != ratio || paletteKey != lookPalette_ ||
        !sameLook(option, lookOption_)) {
        // Sized in device pixels: a 12 by 400 bar at ratio 1.5 gets 18 by 600.
        look_ = QPixmap(size() * ratio);
        look_.setDevicePixelRatio(ratio);
        // A new pixmap's pixels are undefined, so whatever the style leaves undrawn needs this
        // colour.
        look_.fill(palette().color(backgroundRole()));
        QPainter onLook(&look_);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &onLook, this);
        onLook.end();
        lookOption_ = option;
        lookPalette_ = paletteKey;
        ++drawn_;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, look_);
}

}  // namespace quorvi::app
