// The main panel showing the Remote Control page, on Qt's offscreen platform over a store on the
// stand-in core (fakes for everything else), in English; the store's main thread and timers run
// only when a test turns them.
#pragma once

#include "app/mainwindow/RemoteControlHomeView.hpp"
#include "app/mainwindow/WorkspaceMainView.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <QApplication>
#include <QSize>

#include <gtest/gtest.h>

#include <memory>

namespace quorvi::app::testing {

class RemoteHomePanelFixture : public ::testing::Test {
protected:
    // Starts the store (set `rig` up before) and shows the panel, at `size` when it is valid.
    void showPanel(QSize size = {}) {
        ASSERT_TRUE(rig.start());
        view = std::make_unique<WorkspaceMainView>(*rig.state, SteadyClock::system(), WorkspaceMainViewHooks{},
                                                   PageFactories{{SidebarTab::remoteHome, remoteHomePage()}});
        if (size.isValid()) view->resize(size);
        view->show();
        settle();
    }
    void TearDown() override { view.reset(); }

    // Runs this turn's posted work: the store's main-thread tasks, renders, sheet changes.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            rig.mainThread.runPending();
            QApplication::processEvents();
        }
    }
    void advance(Duration by) {
        rig.timers.advance(by);
        settle();
    }

    l10ntest::LanguageScope english{AppLanguage::en};
    StoreRig rig;
    std::unique_ptr<WorkspaceMainView> view;
};

}  // namespace quorvi::app::testing
