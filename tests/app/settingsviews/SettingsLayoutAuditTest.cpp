// The three settings pages in the main panel, in each of the ten languages at the window's
// smallest size and at a common larger one, with every note, button and row they can show: every
// text fits (the long check box texts wrap), nothing overlaps, nothing lies outside the window,
// and no page is wider than its scroll area, which never scrolls sideways.
// QUORVI_SETTINGS_SCREENSHOTS=<folder> also writes each page in English, German, Spanish and Japanese at
// both sizes.
#include "app/l10n/AppLanguageManager.hpp"
#include "app/l10n/L10n.hpp"
#include "app/mainwindow/WorkspaceMainView.hpp"
#include "app/platform/fake/FakeUrlOpener.hpp"
#include "app/settingsviews/SettingsPages.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/IdentityFixtures.hpp"
#include "tests/app/services/store/StoreRig.hpp"
#include "tests/app/views/LayoutAudit.hpp"

#include <QApplication>
#include <QPushButton>

#include <cstdlib>

namespace quorvi::app::testing {
namespace {

// Work run on the rig's main thread can post Qt events, and handling those can queue more work, so
// the two are drained in turn. Five rounds is a fixed bound, not a check that both queues are
// empty.
void settleLayout(StoreRig& rig) {
    for (int i = 0; i < 5; ++i) {
        rig.mainThread.runPending();
        QApplication::processEvents();
    }
}

// Puts each fault on an indented line of its own, after the tab and size in the failure message.
std::string faultLines(const std::vector<std::string>& faults) {
    std::string text;
    for (const std::string& fault : faults) text += "\n  " + fault;
    return text;
}

// One view lives through the whole test and is retranslated, resized and switched in place, so
// each audit also covers a layout that had to adapt from the previous language, size or tab.
TEST(SettingsLayoutAudit, ThePagesInTenLanguages) {
    StoreRig rig;
    ASSERT_TRUE(rig.start());
    AppLanguageManager languages(*rig.settings);
    platform::FakeUrlOpener opener;
    // Everything the pages can show at once.
    rig.state->setCaptureScheme(CaptureScheme::virtualDisplay);
    // The presenter gives the fallback note only while the chosen scheme is virtualDisplay, so the
    // flag needs the scheme set above.
    rig.state->setIsVirtualDisplayFallbackForWan(true);
    rig.state->setPermissionCheckFeedback(std::string(L10n::t("perm.feedback_screen")));
    // The nine-digit code is shown in groups of three, as (601 550 599), which makes this peer's
    // row carry more text.
    nlohmann::json peer = trustedPeer("P", "bridge-peer-client", 9);
    peer["device_code"] = "601550599";
    // The script must hold the peers before the refresh below asks for the identity.
    StubCore::instance().script().identityJson = identityJson(nlohmann::json::array({peer, trustedPeer("Q", "laptop", 5)}));
    rig.state->refreshIdentitySnapshot(false);
    rig.neighbours.updater.finishCheck(ReleaseUpdateInfo{.hasUpdate = true, .tagName = "v0.2.0"},
                                       "Update available: v0.2.0 (current v0.1.0)");
    // The level cycles through the values 0 to 3, ten lines each, so the log has rows of differing
    // levels.
    for (int i = 0; i < 40; ++i)
        rig.logger->log(static_cast<QuorviLogLevel>(i % 4), "T", "a diagnostic line " + std::to_string(i));
    PageFactories pages;
    addSettingsPages(pages, SettingsPageServices{.languages = languages,
                                                 .urlOpener = opener,
                                                 .sourceRepositoryURL = "https://source.example.test/quorvi"});
    WorkspaceMainView view(*rig.state, SteadyClock::system(), {}, pages);
    view.show();
    // Null when the variable is not set, and then no picture is written.
    const char* shots = std::getenv("QUORVI_SETTINGS_SCREENSHOTS");
    for (const ResolvedLanguage language : kAllResolvedLanguages) {
        // The scope holds for one pass of the loop and must begin before retranslate(), which
        // fetches the texts in the language then in force.
        const l10ntest::LanguageScope scope(language);
        SCOPED_TRACE(std::string(rawValue(language)));
        view.retranslate();
        for (const QSize size : {QSize(880, 590), QSize(1280, 800)}) {
            view.resize(size);
            for (const SidebarTab tab :
                 {SidebarTab::generalSettings, SidebarTab::securityPermissions, SidebarTab::networkLogs}) {
                rig.state->setSelectedTab(tab);
                settleLayout(rig);
                auto faults = auditLayout(view);
                // Both audits go into one list, and EXPECT lets the loop go on, so one run reports
                // the faults of all combinations.
                for (std::string& fault : auditScrollWidths(view)) faults.push_back(std::move(fault));
                EXPECT_TRUE(faults.empty()) << sidebarTabRaw(tab) << " " << size.width() << "x" << size.height()
                                            << faultLines(faults);
                const bool shown = language == ResolvedLanguage::en || language == ResolvedLanguage::de ||
                                   language == ResolvedLanguage::es || language == ResolvedLanguage::ja;
                // The file name joins tab, language and width; the width alone tells the two sizes
                // apart (880 and 1280).
                if (shots && shown)
                    view.grab().save(QString::fromUtf8(shots) + "/" + QString::fromUtf8(sidebarTabRaw(tab).data()) + "-" +
                                     QString::fromUtf8(rawValue(language).data()) + "-" +
                                     QString::number(size.width()) + ".png");
            }
        }
    }
}

TEST(SettingsLayoutAudit, TheSidebarsUpdateNoticeIsCutToTheRail) {
    StoreRig rig;
    ASSERT_TRUE(rig.start());
    const l10ntest::LanguageScope german(ResolvedLanguage::de);
    WorkspaceMainView view(*rig.state, SteadyClock::system(), {});
    view.resize(880, 590);
    view.show();
    // The release arrives after the view is shown, so the notice has to appear in a sidebar
    // already laid out.
    rig.neighbours.updater.setReleaseInfo(ReleaseUpdateInfo{.hasUpdate = true, .tagName = "v10.20.300"});
    settleLayout(rig);
    auto* pill = view.findChild<QPushButton*>("quorvi.sidebar.updatePill");
    // A child widget counts as visible only when its window is shown too, hence view.show() above.
    ASSERT_TRUE(pill && pill->isVisible());
    const QString whole = pill->toolTip();
    EXPECT_TRUE(whole.contains("v10.20.300"));
    // U+2026 is the ellipsis: the text must really have been shortened here, or the width check
    // below would prove little.
    EXPECT_TRUE(pill->text().endsWith(QChar(0x2026))) << pill->text().toStdString();
    EXPECT_LE(pill->fontMetrics().horizontalAdvance(pill->text()) + pill->iconSize().width(), pill->width());
    // The cut text is only for the eye; the tooltip and the accessible name keep the whole notice.
    EXPECT_EQ(pill->accessibleName(), whole);
}

}  // namespace
}  // namespace quorvi::app::testing
