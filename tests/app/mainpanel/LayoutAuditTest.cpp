// The main panel's frame and the device editor, shown in each of the ten languages at the
// window's smallest size and at a common larger one: every text fits, nothing overlaps, nothing
// lies outside its window.
#include "app/devicebook/views/DeviceEditorSheet.hpp"
#include "app/mainwindow/WorkspaceBodyView.hpp"
#include "app/mainwindow/WorkspaceMainView.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"
#include "tests/app/views/LayoutAudit.hpp"

#include <QApplication>

namespace quorvi::app::testing {
namespace {

void settleLayout() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

std::string faultLines(const std::vector<std::string>& faults) {
    std::string text;
    for (const std::string& fault : faults) text += "\n  " + fault;
    return text;
}

TEST(LayoutAudit, TheFrameAndTheEditorInTenLanguages) {
    StoreRig rig;
    ASSERT_TRUE(rig.start());
    rig.neighbours.deviceBook.plant("601550599", "d1", "");
    rig.addSession("d1", RemoteSessionPhase{RemoteSessionPhase::Kind::connected, ""}, 2);
    rig.state->setStatusLog(std::string(300, 'w'));
    WorkspaceMainView view(*rig.state, SteadyClock::system(), {});
    view.show();
    for (int i = 0; i < 10; ++i) {
        const auto language = static_cast<ResolvedLanguage>(i);
        const l10ntest::LanguageScope scope(language);
        SCOPED_TRACE(static_cast<int>(language));
        view.retranslate();
        for (const QSize size : {QSize(880, 590), QSize(1280, 800)}) {
            view.resize(size);
            for (const SidebarTab tab : {SidebarTab::remoteHome, SidebarTab::securityPermissions}) {
                rig.state->setSelectedTab(tab);
                settleLayout();
                const auto faults = auditLayout(view);
                EXPECT_TRUE(faults.empty()) << size.width() << "x" << size.height() << faultLines(faults);
            }
        }
        view.setShowingAddDeviceSheet(true);
        settleLayout();
        QDialog* editor = view.body()->sheets().current();
        ASSERT_TRUE(editor);
        const auto faults = auditLayout(*editor);
        EXPECT_TRUE(faults.empty()) << "editor" << faultLines(faults);
        editor->reject();
        settleLayout();
    }
}

}  // namespace
}  // namespace quorvi::app::testing
