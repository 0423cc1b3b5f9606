/*
 * Resolves a symbol name to an icon by trying three sources in turn and falling through whenever
 * one has nothing that can be shown. The lookup in icon() first settles the theme once per
 * process, then asks the name table, the bundled resources and finally the painter. Tinting runs
 * the same lookup and recolours its result, so it works with whichever source answered. Everything
 * here builds pixmaps, so a QGuiApplication must exist before the first call.
 */
#include "app/shell/SymbolIcon.hpp"

#include <QFile>
#include <QPainter>
#include <QPixmap>

#include <array>
#include <utility>

namespace quorvi::app {
namespace {

// The theme's symbolic icons of the same meaning; a symbol without one has an SVG of ours.
constexpr std::pair<std::string_view, const char*> kThemeNames[] = {
    {"desktopcomputer.and.arrow.down", "computer-symbolic"},
    {"laptopcomputer.and.iphone", "phone-symbolic"},
    {"shield.lefthalf.filled", "security-high-symbolic"},
    {"antenna.radiowaves.left.and.right", "network-wireless-symbolic"},
    {"gearshape", "emblem-system-symbolic"},
    {"plus.circle.fill", "list-add-symbolic"},
    {"arrow.up.circle.fill", "software-update-available-symbolic"},
    {"eye", "view-reveal-symbolic"},
    {"eye.slash", "view-conceal-symbolic"},
    {"doc.on.doc", "edit-copy-symbolic"},
    {"power", "system-shutdown-symbolic"},
    {"macwindow.on.rectangle", "video-display-symbolic"},
    {"square.and.arrow.up", "send-to-symbolic"},
    {"link", "insert-link-symbolic"},
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"power.circle.fill", "system-shutdown-symbolic"},
    {"checkmark.shield.fill", "security-high-symbolic"},
    {"info.circle", "dialog-information-symbolic"},
    {"exclamationmark.shield.fill", "security-low-symbolic"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    {"megaphone.fill", "audio-volume-high-symbolic"},
    {"building.columns.fill", "network-workgroup-symbolic"},
    {"person.wave.2.fill", "avatar-default-symbolic"},
    {"hand.raised.fill", "emblem-important-symbolic"},
    {"lock.shield.fill", "changes-prevent-symbolic"},
    {"rectangle.dashed.badge.record", "media-record-symbolic"},
    {"cursorarrow.click.2", "input-mouse-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"checkmark", "object-select-symbolic"},
    {"paperplane.fill", "mail-send-symbolic"},
    {"clock.arrow.circlepath", "document-open-recent-symbolic"},
    {"macwindow.badge.plus", "window-new-symbolic"},
    {"display", "video-display-symbolic"},
    {"xmark", "window-close-symbolic"},
    {"speaker.wave.2.fill", "audio-volume-high-symbolic"},
    {"speaker.slash.fill", "audio-volume-muted-symbolic"},
    {"app.fill", "application-x-executable-symbolic"},
    // A proxy window's title bar and its menus.
    {"rectangle.badge.xmark", "window-close-symbolic"},
    {"xmark.circle.fill", "process-stop-symbolic"},
    {"keyboard", "input-keyboard-symbolic"},
    {"chevron.down.2", "go-down-symbolic"},
    {"chevron.up.2", "go-up-symbolic"},
    {"iphone", "phone-symbolic"},
    {"moon", "weather-clear-night-symbolic"},
    {"moon.fill", "weather-clear-night-symbolic"},
    {"lock.shield", "changes-prevent-symbolic"},
    {"rectangle.on.rectangle", "view-dual-symbolic"},
    {"xmark.square", "window-close-symbolic"},
    {"menubar.dock.rectangle", "user-desktop-symbolic"},
    {"terminal", "utilities-terminal-symbolic"},
    {"doc.on.clipboard", "edit-paste-symbolic"},
};

// The static initialiser runs on the first call only, so a theme chosen later is left alone. An
// empty name or the bare fallback theme "hicolor" counts as no theme; any other name is kept.
void useAdwaita() {
    static const bool set = [] {
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor") QIcon::setThemeName("Adwaita");
        return true;
    }();
    (void)set;
}

// Last resort, which needs neither theme nor resource. The ring's 2.5 pen straddles its rectangle,
// reaching from 1.75 to 30.25, so it stays inside the 32 pixels. An empty symbol gives a ring
// without a letter.
QIcon drawn(std::string_view symbol) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(120, 120, 128), 2.5));
    painter.drawEllipse(QRectF(3, 3, 26, 26));
    const QString letter = QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())).left(1).toUpper();
    QFont font = painter.font();
    font.setPixelSize(16);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, letter);
    return QIcon(pixmap);
}

}  // namespace

QString SymbolIcon::themeName(std::string_view symbol) {
    // Names are compared whole, so "moon" does not catch "moon.fill"; a name listed twice would
    // resolve to its first entry.
    for (const auto& [name, theme] : kThemeNames)
        if (name == symbol) return QString::fromLatin1(theme);
    return {};
}

QString SymbolIcon::bundledFile(std::string_view symbol) {
    const QString path = QString::fromLatin1(":/quorvi/symbols/") + QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())) +
                         QString::fromLatin1(".svg");
    // "moon" becomes ":/quorvi/symbols/moon.svg"; the existence test turns a symbol that has no
    // resource into an empty string, which icon() reads as "go on".
    return QFile::exists(path) ? path : QString();
}

// Renders the icon for normal and double-density screens: size 16 gives pixmaps requested at 16
// and 32 pixels. A density that renders nothing is left out, and if both fail the returned icon is
// null.
QIcon SymbolIcon::tinted(std::string_view symbol, const QColor& colour, int size) {
    const QIcon plain = icon(symbol);
    QIcon result;
    for (const qreal ratio : {1.0, 2.0}) {
        const int pixels = static_cast<int>(size * ratio);
        QPixmap pixmap = plain.pixmap(QSize(pixels, pixels));
        if (pixmap.isNull()) continue;
        // With a ratio of 1 the painter's coordinates are pixels, the unit pixmap.rect() uses.
        pixmap.setDevicePixelRatio(1.0);
        // The symbol's shape in the colour: symbolic icons are single-coloured.
        QPainter painter(&pixmap);
        // SourceIn keeps the alpha already in the pixmap and replaces its colour, so a
        // half-transparent edge pixel stays half transparent in the new colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), colour);
        // The painter must release the pixmap before it is modified again and added to the icon.
        painter.end();
        // Marks the 32 pixel version as 16 points wide, so that Qt picks it for dense screens
        // instead of drawing it twice as large.
        pixmap.setDevicePixelRatio(ratio);
        result.addPixmap(pixmap);
    }
    return result;
}

QIcon SymbolIcon::icon(std::string_view symbol) {
    useAdwaita();
    const QString name = themeName(symbol);
    if (!name.isEmpty() && QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    if (const QString file = bundledFile(symbol); !file.isEmpty()) {
        QIcon icon(file);
        // An icon made from a file can be non-null even when no image plugin can read it, so a
        // trial rendering decides whether to fall back to the drawn one.
        if (!icon.pixmap(16, 16).isNull()) return icon;
    }
    return drawn(symbol);
}

}  // namespace quorvi::app
