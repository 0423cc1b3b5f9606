/*
 * Paints a rounded card whose fill is the palette's base colour, washed with the tint when there
 * is one, under a border in the tint or the text colour. The constructor fixes tint, border
 * strength, padding and size policy; the palette colours are read at paint time, so the card
 * stores none of them.
 */
#include "app/settingsviews/diagnosis/views/LinkDiagCard.hpp"

#include "app/mainwindow/ViewKit.hpp"

#include <QPainter>

namespace quorvi::app {
namespace {

constexpr int kRadius = 12;

// `top` laid over an opaque `bottom`.
QColor over(const QColor& top, const QColor& bottom) {
    // With a at 0.055, a tint channel of 1.0 over 0.0 gives 0.055.
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)), bottom.alphaF());
}

}  // namespace

LinkDiagCard::LinkDiagCard(std::optional<QColor> tint, double strokeOpacity, int padding, bool fillHeight,
                           QWidget* parent)
    : QFrame(parent), tint_(tint), strokeOpacity_(strokeOpacity) {
    setContentsMargins(padding, padding, padding, padding);
    setSizePolicy(QSizePolicy::Expanding, fillHeight ? QSizePolicy::Expanding : QSizePolicy::Preferred);
}

void LinkDiagCard::paintEvent(QPaintEvent*) {
    QColor line = tint_ ? *tint_ : palette().color(QPalette::WindowText);
    line.setAlphaF(strokeOpacity_);
    QColor fill = palette().color(QPalette::Base);
    if (tint_) {
        QColor wash = *tint_;
        wash.setAlphaF(0.055);
        fill = over(wash, fill);
    }
    QPainter painter(this);
    paintRoundedBox(painter, *this, kRadius, fill, line, 1);
}

}  // namespace quorvi::app
