// Icons for the symbol names the views use: the Adwaita theme's icon of the same meaning (the
// theme is set when none is), else our SVG of the symbol, else one drawn here (its first letter in
// a circle), so that a missing theme never leaves a control blank.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

#include <string_view>

namespace quorvi::app {

class SymbolIcon {
public:
    // The theme icon name a symbol maps to; empty for a symbol without one.
    static QString themeName(std::string_view symbol);
    // Our SVG of the symbol in the application's resources; empty for a symbol without one.
    static QString bundledFile(std::string_view symbol);
    static QIcon icon(std::string_view symbol);
    // The symbol's shape in one colour (a control's state), `size` points square.
    static QIcon tinted(std::string_view symbol, const QColor& colour, int size = 16);
};

}  // namespace quorvi::app
