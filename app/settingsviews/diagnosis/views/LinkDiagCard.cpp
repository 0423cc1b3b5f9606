#include "app/settingsviews/diagnosis/views/LinkDiagCard.hpp"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <qdrawutil.h>

namespace quorvi::app {
namespace {

constexpr int kRadius = 12;
// The corners and a middle of one pixel, stretched over the card (drawing the whole rounded shape
// anti-aliased costs more the taller the card).
constexpr int kTile = 2 * (kRadius + 1) + 1;

QPixmap cardTile(QColor fill, std::optional<QColor> wash, QColor line, qreal dpr) {
    static QHash<QString, QPixmap> tiles;
    const QString key = QStringLiteral("%1 %2 %3 %4")
                            .arg(fill.name(QColor::HexArgb), wash ? wash->name(QColor::HexArgb) : QString(),
                                 line.name(QColor::HexArgb))
                            .arg(dpr);
    if (const auto it = tiles.constFind(key); it != tiles.constEnd()) return *it;
    QPixmap tile(QSize(kTile, kTile) * dpr);
    tile.setDevicePixelRatio(dpr);
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0.5, 0.5, kTile - 1, kTile - 1), kRadius, kRadius);
    painter.fillPath(shape, fill);
    if (wash) painter.fillPath(shape, *wash);
    painter.setPen(QPen(line, 1));
    painter.drawPath(shape);
    painter.end();
    tiles.insert(key, tile);
    return tile;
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
    std::optional<QColor> wash;
    if (tint_) {
        wash = *tint_;
        wash->setAlphaF(0.055);
    }
    QPainter painter(this);
    const QPixmap tile = cardTile(palette().color(QPalette::Base), wash, line, devicePixelRatioF());
    const int edge = kRadius + 1;
    qDrawBorderPixmap(&painter, rect(), QMargins(edge, edge, edge, edge), tile);
}

}  // namespace quorvi::app
