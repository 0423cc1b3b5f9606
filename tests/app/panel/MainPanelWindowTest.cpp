// The main panel's widgets over a store on the stand-in core: the Window menu's title in the
// current language.
#include "app/main/MainPanelWindow.hpp"
#include "app/shell/L10n.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gtest/gtest.h>

#include <QMenuBar>

namespace quorvi::app::testing {
namespace {

std::string text(std::string_view key) { return std::string(L10n::t(key)); }

TEST(MainPanelWindowTest, TheWindowMenuIsTitledInTheCurrentLanguage) {
    l10ntest::LanguageScope english(AppLanguage::en);
    StoreRig rig;
    ASSERT_TRUE(rig.start());
    MainPanelWindow panel(*rig.state, {}, {});
    const auto title = [&panel] { return panel.menuBar()->actions().at(0)->text().toStdString(); };
    EXPECT_EQ(title(), "Window");
    const struct {
        AppLanguage language;
        const char* title;
    } languages[] = {{AppLanguage::de, "Fenster"}, {AppLanguage::zhHans, "窗口"}, {AppLanguage::ja, "ウインドウ"},
                     {AppLanguage::ru, "Окно"}};
    for (const auto& row : languages) {
        l10ntest::LanguageScope scope(row.language);
        panel.retranslate();
        EXPECT_EQ(title(), row.title);
        EXPECT_EQ(title(), text("menu.window"));
        EXPECT_EQ(panel.menuBar()->actions().at(0)->menu()->actions().at(0)->text().toStdString(),
                  text("menu.open_main_panel"));
    }
}

}  // namespace
}  // namespace quorvi::app::testing
