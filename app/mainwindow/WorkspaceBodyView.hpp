// The frame of the main panel: the sidebar rail, a divider, and the column of header, page and
// status bar. It routes the selected tab to its page, hosts the window's sheets and re-renders
// itself once per turn of the event loop after a change of the store, the device book or the
// updater.
#pragma once

#include "app/mainwindow/BottomStatusBarView.hpp"
#include "app/mainwindow/PageRouter.hpp"
#include "app/mainwindow/SheetHost.hpp"
#include "app/mainwindow/SidebarRailView.hpp"
#include "app/mainwindow/TopToolbarHeaderView.hpp"
#include "app/mainwindow/ViewRefresh.hpp"

#include <memory>

namespace quorvi::app {

class WorkspaceMainView;

class WorkspaceBodyView final : public QWidget {
public:
    WorkspaceBodyView(WorkspaceMainView& root, QWidget* parent);
    ~WorkspaceBodyView() override;

    void render();
    ViewRefresh& refresh() { return *refresh_; }
    SidebarRailView* sidebar() const { return sidebar_; }
    TopToolbarHeaderView* header() const { return header_; }
    BottomStatusBarView* statusBar() const { return statusBar_; }
    PageRouter* pages() const { return pages_; }
    SheetHost& sheets() { return *sheets_; }

private:
    void addSheets();

    WorkspaceMainView& root_;
    ViewRefresh* refresh_ = nullptr;
    SidebarRailView* sidebar_ = nullptr;
    TopToolbarHeaderView* header_ = nullptr;
    PageRouter* pages_ = nullptr;
    BottomStatusBarView* statusBar_ = nullptr;
    SheetHost* sheets_ = nullptr;
    std::shared_ptr<void> bookToken_;
    std::shared_ptr<void> updaterToken_;
};

}  // namespace quorvi::app
