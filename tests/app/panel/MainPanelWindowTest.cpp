// The main panel's widgets over a store on the stand-in core: the Window menu's title and the
// permission guide's texts, in the current language.
#include "app/mainwindow/HostPermissionGuideSheet.hpp"
#include "app/mainwindow/WorkspaceMainView.hpp"
#include "app/l10n/L10n.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gmock/gmock.h>

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>

namespace quorvi::app::testing {
namespace {

using ::testing::Contains;
using ::testing::Not;

std::string text(std::string_view key) { return std::string(L10n::t(key)); }

// Every label's and button's text under `widget`.
std::vector<std::string> shownTexts(const QWidget& widget) {
    std::vector<std::string> texts;
    for (const QLabel* label : widget.findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
    for (const QPushButton* button : widget.findChildren<QPushButton*>()) texts.push_back(button->text().toStdString());
    return texts;
}

TEST(MainPanelWindowTest, TheWindowMenuIsTitledInTheCurrentLanguage) {
    l10ntest::LanguageScope english(AppLanguage::en);
    StoreRig rig;
    ASSERT_TRUE(rig.start());
    WorkspaceMainView panel(*rig.state, SteadyClock::system(), {});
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

// A store whose display lacks XTEST alone, its probes otherwise passing.
bool startWithoutXtest(StoreRig& rig) {
    rig.permissions.shortfall = platform::DisplayShortfall{.missingExtensions = {"XTEST"}};
    rig.permissions.preflight = rig.permissions.probeSucceeds = true;
    return rig.start();
}

// On X11 the cards keep their titles (the server's Composite, DAMAGE and root grab are the screen
// recording, XTEST the accessibility); a re-check says what the server lacks, in the current language.
TEST(MainPanelWindowTest, ThePermissionGuideSaysWhatTheDisplayLacks) {
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::de, AppLanguage::zhHans}) {
        l10ntest::LanguageScope scope(language);
        StoreRig rig;
        ASSERT_TRUE(startWithoutXtest(rig));
        rig.state->openPermissionGuide(false);
        HostPermissionGuideSheet sheet(*rig.state, rig.timers, nullptr);
        const auto texts = shownTexts(sheet);
        EXPECT_THAT(texts, Contains(text("perm_sheet.screen_title")));
        EXPECT_THAT(texts, Contains(text("perm_sheet.ax_title")));
        EXPECT_TRUE(sheet.screenCard()->granted());
        EXPECT_FALSE(sheet.accessibilityCard()->granted());
        EXPECT_EQ(sheet.accessibilityCard()->badge()->text().toStdString(), text("perm_sheet.not_granted"));

        rig.state->recheckPermissionsAndStartIfReady();
        sheet.render();
        EXPECT_THAT(shownTexts(sheet), Contains(L10n::f("perm.x11_feedback_ext", "XTEST")));
    }
}

// A re-check's feedback is longer than the summary it replaces: the shown guide grows to hold every
// line of it instead of cutting the texts off.
TEST(MainPanelWindowTest, TheShownGuideHoldsItsTextsWhole) {
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::de, AppLanguage::zhHans}) {
        l10ntest::LanguageScope scope(language);
        StoreRig rig;
        ASSERT_TRUE(startWithoutXtest(rig));
        HostPermissionGuideSheet sheet(*rig.state, rig.timers, nullptr);
        sheet.show();
        QApplication::processEvents();
        rig.state->recheckPermissionsAndStartIfReady();
        sheet.render();
        QApplication::processEvents();
        EXPECT_EQ(sheet.width(), HostPermissionGuideSheet::kWidth);
        for (const QLabel* label : sheet.findChildren<QLabel*>()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            EXPECT_GE(sheet.geometry().bottom(), label->mapTo(&sheet, label->rect().bottomLeft()).y());
        }
    }
}

}  // namespace
}  // namespace quorvi::app::testing
