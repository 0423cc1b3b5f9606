// The symbols the views name: each maps to a theme icon or one of our SVGs, and none is blank.
#include "app/mainwindow/SidebarRailPresenter.hpp"
#include "app/shell/SymbolIcon.hpp"

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

// The list is kept by hand: a symbol that a view newly names has to be added here to be covered.
// The sidebar's own symbols are the exception, as they are taken from the tabs below.
TEST(SymbolIcon, EverySymbolHasAThemeNameOrOurSvg) {
    // The sidebar's, the host card's and the host sheets' symbols.
    std::vector<std::string_view> symbols{"plus.circle.fill",
                                          "arrow.up.circle.fill",
                                          "eye",
                                          "eye.slash",
                                          "macwindow.on.rectangle",
                                          "doc.on.doc",
                                          "arrow.clockwise",
                                          "square.and.arrow.up",
                                          "link",
                                          "power",
                                          "power.circle.fill",
                                          "checkmark.shield.fill",
                                          "info.circle",
                                          "exclamationmark.shield.fill",
                                          "exclamationmark.triangle.fill",
                                          "megaphone.fill",
                                          "building.columns.fill",
                                          "person.wave.2.fill",
                                          "hand.raised.fill",
                                          "lock.shield.fill",
                                          "rectangle.dashed.badge.record",
                                          "cursorarrow.click.2",
                                          "checkmark.circle.fill",
                                          "checkmark",
                                          // The quick-connect card's, its banner's and the session panels'.
                                          "paperplane.fill",
                                          "clock.arrow.circlepath",
                                          "macwindow.badge.plus",
                                          "display",
                                          "xmark",
                                          "speaker.wave.2.fill",
                                          "speaker.slash.fill",
                                          "app.fill"};
    // Going over kAllSidebarTabs covers a tab added to that list without a change here.
    for (const SidebarTab tab : kAllSidebarTabs) symbols.push_back(sidebarTabSymbol(tab));
    for (const std::string_view symbol : symbols) {
        SCOPED_TRACE(std::string(symbol));
        // One source is enough. The check looks at the mapping, so it does not depend on which
        // icon theme is installed.
        EXPECT_TRUE(!SymbolIcon::themeName(symbol).isEmpty() || !SymbolIcon::bundledFile(symbol).isEmpty());
        // The mapping alone does not prove that something can be drawn, so the icon is also
        // rendered at 16 by 16 and must give a pixmap.
        EXPECT_FALSE(SymbolIcon::icon(symbol).pixmap(16, 16).isNull());
    }
    // These two names are pinned exactly because the pair has opposite meanings; if they were
    // swapped, the checks in the loop would still pass.
    EXPECT_EQ(SymbolIcon::themeName("eye").toStdString(), "view-reveal-symbolic");
    EXPECT_EQ(SymbolIcon::themeName("eye.slash").toStdString(), "view-conceal-symbolic");
    EXPECT_FALSE(SymbolIcon::bundledFile("waveform.path.ecg").isEmpty());
}

TEST(SymbolIcon, AnUnknownSymbolIsDrawn) {
    EXPECT_TRUE(SymbolIcon::themeName("no.such.symbol").isEmpty());
    EXPECT_TRUE(SymbolIcon::bundledFile("no.such.symbol").isEmpty());
    EXPECT_FALSE(SymbolIcon::icon("no.such.symbol").pixmap(16, 16).isNull());
}

}  // namespace
}  // namespace quorvi::app
