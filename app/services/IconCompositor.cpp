/*
 * Draws application icons in memory: a proxy's icon with the product badge, an icon with a text
 * badge, and PNG data for sending. The constructor prepares once what the product badge needs
 * (cropped icon, white silhouette, blurred shadow), and compositeWithQuorviBadge then layers these
 * over an icon. The cropped icon and the silhouette are set together or not at all; without them a
 * plain coloured shape serves as the badge. shared() feeds the constructor with the images
 * findInstalledImage gives.
 */
#include "app/services/IconCompositor.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QFont>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace quorvi::app {
namespace {

constexpr int kCanvasPixels = 512;
constexpr double kCanvasPoints = 256;
// The transparent margin of an application icon on each side.
constexpr double kIconMargin = 25.0 / 256.0;
// The badge: 38 % of the canvas (97.28 points); its shadow's blur radius.
constexpr double kBadgeSide = 0.38 * kCanvasPoints;
constexpr double kShadowBlur = 8;

QImage canvas() {
    QImage image(kCanvasPixels, kCanvasPixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // 512 pixels over 256 points give a ratio of 2, so painters on this image work in points while
    // it holds twice as many pixels each way.
    image.setDevicePixelRatio(kCanvasPixels / kCanvasPoints);
    return image;
}

void smoothPainter(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// A blurred copy of the image's alpha in `color` (three box passes, close to a Gaussian of the
// given radius in pixels).
QImage blurredShadow(const QImage& source, QColor color, int radiusPixels) {
    const int w = source.width();
    const int h = source.height();
    std::vector<float> alpha(static_cast<std::size_t>(w * h));
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < w; ++x) alpha[static_cast<std::size_t>(y * w + x)] = qAlpha(line[x]) / 255.0f;
    }
    // Three boxes of radius r reach 3r pixels: a radius of 16 gives r = 5, windows of 11 pixels
    // and a reach of 15.
    const int r = std::max(1, radiusPixels / 3);
    std::vector<float> tmp(alpha.size());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                float sum = 0;
                // Beyond the edge the border pixel is repeated, so the divisor stays 2r + 1
                // everywhere.
                for (int k = -r; k <= r; ++k) sum += alpha[static_cast<std::size_t>(y * w + std::clamp(x + k, 0, w - 1))];
                tmp[static_cast<std::size_t>(y * w + x)] = sum / static_cast<float>(2 * r + 1);
            }
        }
        // The column pass reads the row pass's result and writes back to alpha, the input of the
        // next round. Blurring within one buffer would mix in values already averaged.
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                float sum = 0;
                for (int k = -r; k <= r; ++k) sum += tmp[static_cast<std::size_t>(std::clamp(y + k, 0, h - 1) * w + x)];
                alpha[static_cast<std::size_t>(y * w + x)] = sum / static_cast<float>(2 * r + 1);
            }
        }
    }
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float a = alpha[static_cast<std::size_t>(y * w + x)] * static_cast<float>(color.alphaF());
            line[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), static_cast<int>(std::lround(a * 255))));
        }
    }
    out.setDevicePixelRatio(source.devicePixelRatio());
    return out;
}

}  // namespace

const IconCompositor& IconCompositor::shared() {
    static const IconCompositor compositor = [] {
        char exe[4096] = {};
        // readlink adds no terminator, so the string is built from the returned length. On failure
        // the path stays empty, and findInstalledImage then looks in the resources alone.
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        const std::filesystem::path executable = n > 0 ? std::filesystem::path(std::string(exe, static_cast<std::size_t>(n)))
                                                       : std::filesystem::path();
        return IconCompositor(findInstalledImage("AppIcon", executable), findInstalledImage("BrandMark", executable));
    }();
    return compositor;
}

IconCompositor::IconCompositor(std::optional<QImage> rawAppIcon, std::optional<QImage> brandMark, QImage fallback)
    : rawAppIcon_(std::move(rawAppIcon)), brandMark_(std::move(brandMark)), fallback_(std::move(fallback)) {
    // A present but null image becomes an absent one, so later code need only test that
    // rawAppIcon_ is set. The squircle, mask and shadow stay unset in that case.
    if (!rawAppIcon_ || rawAppIcon_->isNull()) {
        rawAppIcon_.reset();
        return;
    }
    const QImage& icon = *rawAppIcon_;
    // The source rectangle is in the icon's own pixels: for a 1024-pixel icon it starts at 100 and
    // is 824 wide.
    const QRectF inner(icon.width() * kIconMargin, icon.height() * kIconMargin, icon.width() * (1 - 2 * kIconMargin),
                       icon.height() * (1 - 2 * kIconMargin));
    QImage squircle = canvas();
    {
        QPainter p(&squircle);
        smoothPainter(p);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QRectF(0, 0, kCanvasPoints, kCanvasPoints), icon, inner);
    }
    QImage mask = canvas();
    {
        QPainter p(&mask);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QRectF(0, 0, kCanvasPoints, kCanvasPoints), squircle);
        // SourceIn keeps the alpha already drawn and replaces the colour, which turns the white
        // fill into the icon's silhouette, soft edges included.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRectF(0, 0, kCanvasPoints, kCanvasPoints), Qt::white);
    }
    // The badge's drop shadow (black at 0.45, blur radius 8) depends on the silhouette only: made
    // once, at the rim's size plus the blur on every side.
    const double side = kBadgeSide + 6 + 2 * kShadowBlur;
    // side is 97.28 + 6 + 16 = 119.28 points, which rounds up to 239 pixels. The 8-point border is
    // then about 16 pixels, enough for the blur's reach of 15, so the shadow is not cut off.
    const int sidePixels = static_cast<int>(std::ceil(side * 2));
    QImage silhouette(sidePixels, sidePixels, QImage::Format_ARGB32_Premultiplied);
    silhouette.fill(Qt::transparent);
    silhouette.setDevicePixelRatio(sidePixels / side);
    {
        QPainter p(&silhouette);
        smoothPainter(p);
        p.drawImage(QRectF(kShadowBlur, kShadowBlur, kBadgeSide + 6, kBadgeSide + 6), mask);
    }
    badgeShadow_ = blurredShadow(silhouette, QColor(0, 0, 0, 115), static_cast<int>(kShadowBlur * 2));
    squircle_ = std::move(squircle);
    whiteMask_ = std::move(mask);
}

QImage IconCompositor::brandMarkIcon() const {
    if (brandMark_ && !brandMark_->isNull()) return *brandMark_;
    if (squircle_) return *squircle_;
    if (rawAppIcon_) return *rawAppIcon_;
    return fallback_;
}

QImage IconCompositor::compositeWithQuorviBadge(const std::optional<QImage>& icon) const {
    QImage out = canvas();
    if (out.isNull()) {
        if (icon) return *icon;
        if (squircle_) return *squircle_;
        if (rawAppIcon_) return *rawAppIcon_;
        return fallback_;
    }
    QPainter p(&out);
    smoothPainter(p);
    if (icon && !icon->isNull()) {
        p.drawImage(QRectF(8, 8, 240, 240), *icon);
    } else {
        QPainterPath square;
        square.addRoundedRect(QRectF(20, 20, 216, 216), 46, 46);
        p.fillPath(square, kAccent);
    }
    // 38 % of the canvas, 8 points from the right and bottom edges.
    const QRectF badge(256 - 8 - kBadgeSide, 256 - 8 - kBadgeSide, kBadgeSide, kBadgeSide);
    if (squircle_ && whiteMask_) {
        // The rim is 103.28 points wide, the size the constructor gives the silhouette, and
        // widened by the blur it matches badgeShadow_; the two places must change together.
        // Shadow, rim and icon are drawn in this order, each over the one before.
        const QRectF rim = badge.adjusted(-3, -3, 3, 3);
        // The drop shadow, 3 points down.
        p.drawImage(rim.adjusted(-kShadowBlur, -kShadowBlur, kShadowBlur, kShadowBlur).translated(0, 3), badgeShadow_);
        p.setOpacity(0.95);
        p.drawImage(rim, *whiteMask_);
        p.setOpacity(1.0);
        p.drawImage(badge, *squircle_);
    } else {
        QPainterPath rounded;
        // The corner radius is 0.24 of the badge's 97.28 points.
        rounded.addRoundedRect(badge, 23.3472, 23.3472);
        p.fillPath(rounded, kCyan);
    }
    p.end();
    return out;
}

std::string IconCompositor::encodeIconToBase64PNG(const std::optional<QImage>& image, double size) {
    // The range test comes before the cast, because converting NaN or a huge double to int is
    // undefined. It also bounds the bitmap to 4096 pixels a side; a size of 64.9 gives 64 pixels.
    if (!image || image->isNull() || !std::isfinite(size) || size < 1 || size > 4096) return {};
    const int pixels = static_cast<int>(size);
    QImage bitmap(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    bitmap.fill(Qt::transparent);
    {
        QPainter p(&bitmap);
        smoothPainter(p);
        QImage source = *image;
        source.setDevicePixelRatio(1);
        p.drawImage(QRectF(0, 0, pixels, pixels), source);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!bitmap.save(&buffer, "PNG")) return {};
    return png.toBase64().toStdString();
}

std::optional<QImage> IconCompositor::findInstalledImage(const std::string& name,
                                                         const std::filesystem::path& executable) {
    const QString resource = QStringLiteral(":/quorvi/") + QString::fromStdString(name) + QStringLiteral(".png");
    if (QFile::exists(resource)) {
        QImage image(resource);
        if (!image.isNull()) return image;
    }
    if (executable.is_absolute()) {
        // An executable /usr/bin/quorvi leads to /usr/share/quorvi/AppIcon.png for the name
        // "AppIcon".
        const std::filesystem::path file = executable.parent_path().parent_path() / "share/quorvi" / (name + ".png");
        QImage image(QString::fromStdString(file.string()));
        if (!image.isNull()) return image;
    }
    return std::nullopt;
}

QImage IconCompositor::withBadge(const QImage& icon, const QString& text) {
    if (icon.isNull() || text.isEmpty()) return icon;
    // "1234" stays whole, while "12345" becomes its first three characters and an ellipsis, again
    // four in all.
    const QString shown = text.size() > 4 ? text.left(3) + QChar(0x2026) : text;
    QImage out = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const qreal height = out.width() / 3.0;
    QFont font;
    font.setBold(true);
    font.setPixelSize(std::max(1, static_cast<int>(height * 0.62)));
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(shown);
    // Never narrower than the height, which gives a circle for short texts, nor wider than the
    // icon. For a 96-pixel icon the height is 32: a text 10 wide gives 32, one 40 wide gives 56.
    const qreal width = std::min<qreal>(out.width(), std::max(height, textWidth + height * 0.5));
    const QRectF disc(out.width() - width, 0, width, height);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 59, 48));
    painter.drawRoundedRect(disc, height / 2, height / 2);
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(disc, Qt::AlignCenter, shown);
    return out;
}

}  // namespace quorvi::app
