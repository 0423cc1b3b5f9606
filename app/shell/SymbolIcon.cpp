#include "app/shell/SymbolIcon.hpp"

#include <QPainter>
#include <QPixmap>

#include <array>
#include <utility>

namespace quorvi::app {
namespace {

constexpr std::array<std::pair<std::string_view, const char*>, 12> kThemeNames{{
    {"desktopcomputer.and.arrow.down", "computer"},
    {"laptopcomputer.and.iphone", "network-workgroup"},
    {"waveform.path.ecg", "utilities-system-monitor"},
    {"shield.lefthalf.filled", "security-high"},
    {"antenna.radiowaves.left.and.right", "network-wireless"},
    {"gearshape", "emblem-system"},
    {"plus.circle.fill", "list-add"},
    {"arrow.up.circle.fill", "software-update-available"},
    {"eye", "view-reveal-symbolic"},
    {"eye.slash", "view-conceal-symbolic"},
    {"doc.on.doc", "edit-copy"},
    {"power", "system-shutdown"},
}};

void useAdwaita() {
    static const bool set = [] {
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor") QIcon::setThemeName("Adwaita");
        return true;
    }();
    (void)set;
}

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
    for (const auto& [name, theme] : kThemeNames)
        if (name == symbol) return QString::fromLatin1(theme);
    return {};
}

QIcon SymbolIcon::icon(std::string_view symbol) {
    useAdwaita();
    const QString name = themeName(symbol);
    if (!name.isEmpty() && QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    return drawn(symbol);
}

}  // namespace quorvi::app
