/*
 * Drawing and text helpers that the panel's views share, built so that repeated renders cost
 * little. Setters compare before they touch a widget, and rounded boxes are painted from small
 * tiles kept in Qt's global pixmap cache. The elided label holds its full text apart from the
 * shortened one on show, and works the short one out again whenever the text or the width changes.
 */
#include "app/mainwindow/ViewKit.hpp"

#include <QFontDatabase>
#include <QLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QPushButton>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>

namespace quorvi::app {

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString buttonText(std::string_view text) { return qs(text).replace('&', QStringLiteral("&&")); }

QLabel* plainLabel(QWidget* parent, bool wrap) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

QFont pixelFont(double size, QFont::Weight weight, bool fixedPitch) {
    QFont font = fixedPitch ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    // A point of the design is a device-independent pixel: the size in points at the screen's
    // logical resolution, so that a half pixel stays.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    // At 96 dpi a size of 18 becomes 13.5 points and 11.5 becomes 8.625. Sizes below 1 count as 1,
    // and a resolution of zero or less falls back to 96, so the point size stays positive.
    font.setPointSizeF(std::max(1.0, size) * 72.0 / (dpi > 0 ? dpi : 96.0));
    font.setWeight(weight);
    return font;
}

void restyle(QWidget* widget, const QString& styleSheet) {
    if (widget->styleSheet() != styleSheet) widget->setStyleSheet(styleSheet);
}

void refont(QWidget* widget, const QFont& font) {
    if (widget->font() != font) widget->setFont(font);
}

void prominentButton(QPushButton* button, const QColor& fill) {
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, fill);
    palette.setColor(QPalette::ButtonText, Qt::white);
    QColor faded = fill;
    faded.setAlphaF(0.45);
    // The calls above without a colour group set the colour for every group, so the disabled
    // colours have to come after them or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::Button, faded);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(255, 255, 255, 200));
    button->setPalette(palette);
}

namespace {

// A rounded box's corners around a middle of one pixel (or the box itself where it is smaller),
// drawn once for each radius, colours and scale. The middle rows and columns of a rounded box are
// all alike, so the tile stretched over any size paints the same pixels as the whole box drawn.
QPixmap roundedTile(QSize size, double radius, const QColor& fill, const QColor& edge, double edgeWidth, double ratio) {
    // The key names every input that changes the pixels; one left out would let a box pick up a
    // tile drawn for another look.
    const QString key = QStringLiteral("quorvi.boxTile:%1x%2:%3:%4:%5:%6:%7")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(radius)
                            .arg(fill.rgba(), 0, 16)
                            .arg(edge.rgba(), 0, 16)
                            .arg(edgeWidth)
                            .arg(ratio);
    QPixmap tile;
    if (QPixmapCache::find(key, &tile)) return tile;
    // The pixmap is sized in device pixels, and the ratio set on it lets the drawing below stay in
    // logical units.
    tile = QPixmap(size * ratio);
    tile.setDevicePixelRatio(ratio);
    tile.fill(Qt::transparent);
    QPainter pen(&tile);
    pen.setRenderHint(QPainter::Antialiasing);
    // A pen draws centred on its path, so the path moves in by half the outline's width; a 1 pixel
    // outline moves it by 0.5 and stays wholly inside the tile.
    const double inset = edgeWidth > 0 ? edgeWidth / 2 : 0;
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(inset, inset, -inset, -inset), radius, radius);
    pen.fillPath(path, fill);
    if (edgeWidth > 0 && edge.alpha() > 0) {
        pen.setPen(QPen(edge, edgeWidth));
        pen.drawPath(path);
    }
    // Painting ends before the cache takes its copy, so what is stored is finished and no painter
    // still holds it.
    pen.end();
    QPixmapCache::insert(key, tile);
    return tile;
}

}  // namespace

void paintRoundedBox(QPainter& painter, const QWidget& widget, double radius, const QColor& fill, const QColor& edge,
                     double edgeWidth) {
    const QSize size = widget.size();
    if (size.isEmpty()) return;
    // Each corner holds the curve, the outline and a pixel of smoothing beyond them.
    const int corner = static_cast<int>(std::ceil(radius + edgeWidth)) + 1;
    // With radius 10 and an outline of 1, a corner takes 12 pixels and the tile is 25 wide. A box
    // of 300 by 20 gets a tile of 25 by 20, with margins of 12 across and 9 down. Halving one less
    // than the size always leaves a middle of at least one pixel to stretch.
    const QSize tileSize(std::min(2 * corner + 1, size.width()), std::min(2 * corner + 1, size.height()));
    const QPixmap tile = roundedTile(tileSize, radius, fill, edge, edgeWidth, widget.devicePixelRatioF());
    const int across = (tileSize.width() - 1) / 2;
    const int down = (tileSize.height() - 1) / 2;
    qDrawBorderPixmap(&painter, QRect(QPoint(0, 0), size), QMargins(across, down, across, down), tile);
}

void fitSheetHeight(QWidget* sheet, int width) {
    QLayout* layout = sheet->layout();
    if (!layout) return;
    // Pending layout changes are worked in first, so the height measured below belongs to the
    // current contents.
    layout->activate();
    const int height = layout->hasHeightForWidth() ? layout->heightForWidth(width) : layout->sizeHint().height();
    if (sheet->minimumHeight() != height || sheet->maximumHeight() != height) sheet->setFixedHeight(height);
}

QColor toneColor(std::string_view tone) {
    if (tone == "green") return {52, 199, 89};
    if (tone == "orange") return {255, 149, 0};
    if (tone == "blue") return {10, 132, 255};
    if (tone == "red") return {255, 59, 48};
    if (tone == "secondary") return {110, 110, 115};
    return {142, 142, 147};
}

DotView::DotView(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }

void DotView::setTone(std::string_view tone) {
    if (tone_ == tone) return;
    tone_ = std::string(tone);
    update();
}

void DotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toneColor(tone_));
    painter.drawEllipse(rect());
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The width hint is ignored, so a long text cannot widen the layout around it; the label takes
    // whatever width it is given.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // One line by design: a longer text is cut short and told whole by the tooltip.
    setProperty("quorvi.truncates", true);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    setToolTip(text);
    // The label's own text may be cut short, so the full one is given to assistive tools.
    setAccessibleName(text);
    elide();
}

// A minimum width of 0 lets the label shrink below its text.
QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }
QSize ElidedLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(full_), fontMetrics().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

// Always cut from full_, never from the text on show, so that widening the label brings the lost
// characters back.
void ElidedLabel::elide() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, contentsRect().width()))); }

}  // namespace quorvi::app
