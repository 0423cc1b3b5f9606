/*
 * Assembles the main window's body and keeps it in step with the application state. Presses go out
 * through callbacks that change the state or the root view; changes of the state, the device book
 * and the updater come back as marks on one ViewRefresh, whose single renderer is render(). That
 * reads everything afresh, passes it through the presenters to the sidebar, header and status bar,
 * then shows the page and syncs the sheets. No view is updated directly by a press.
 */
#include "app/mainwindow/WorkspaceBodyView.hpp"

#include "app/devicebook/views/DeviceEditorSheet.hpp"
#include "app/mainwindow/HostAntiFraudWarningSheet.hpp"
#include "app/mainwindow/HostPermissionGuideSheet.hpp"
#include "app/mainwindow/WorkspaceMainView.hpp"
#include "app/store/AppState.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quorvi::app {
namespace {

QFrame* divider(QWidget* parent, QFrame::Shape shape) {
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame line is drawn in the widget's foreground colour, so "color" is what tints it.
    line->setStyleSheet("color: rgba(0,0,0,0.12)");
    return line;
}

}  // namespace

WorkspaceBodyView::WorkspaceBodyView(WorkspaceMainView& root, QWidget* parent) : QWidget(parent), root_(root) {
    setObjectName("quorvi.main.body");
    // The callbacks below hold this reference, not a copy, so the state has to outlive the views
    // built here.
    AppState& state = root_.state();
    refresh_ = new ViewRefresh(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar_ = new SidebarRailView(
        SidebarRailActions{
            .selectTab = [&state](SidebarTab tab) { state.setSelectedTab(tab); },
            .toggleHost = [&state] { state.toggleHostService(); },
            .disconnectAll = [&state] { state.disconnectAllClientSessions(); },
            .openUpdate = [&state] { state.updater().setShowingUpdateSheet(true); },
        },
        this);
    sidebar_->setAutoFillBackground(true);
    row->addWidget(sidebar_);
    row->addWidget(divider(this, QFrame::VLine));
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    header_ = new TopToolbarHeaderView([this] { root_.setShowingAddDeviceSheet(true); }, this);
    pages_ = new PageRouter(
        PageContext{
            .state = state,
            .onAddDevice = [this] { root_.setShowingAddDeviceSheet(true); },
            .onEditDevice = [this](const ManagedRemoteDevice& device) { root_.setEditingDevice(device); },
        },
        root_.pageFactories(), this);
    statusBar_ = new BottomStatusBarView([&state] { state.copyDiagnosticLogs(); }, this);
    column->addWidget(header_);
    column->addWidget(divider(this, QFrame::HLine));
    // Only the pages stretch, so they take all the height that the header and status bar leave.
    column->addWidget(pages_, 1);
    column->addWidget(divider(this, QFrame::HLine));
    column->addWidget(statusBar_);
    row->addLayout(column, 1);

    // The host goes with this body; its sheets sit over the window.
    sheets_ = new SheetHost(&root_, this);
    addSheets();

    // The one renderer is in place before any source of changes is connected, so no mark can lead
    // to an empty pass.
    refresh_->addRenderer([this] { render(); });
    // The frame shows nothing of the live log's lines (the status bar shows the status line).
    QObject::connect(&state, &AppState::changed, refresh_, [this](AppState::Field field) {
        // Log lines alone would otherwise redraw the whole frame each time one is added.
        if (field != AppState::Field::logEntries) refresh_->schedule();
    });
    // Device book and updater report through observers held by tokens rather than Qt connections,
    // so the destructor has to let go of them itself.
    bookToken_ = state.deviceBook().observe([this](DeviceBookChange) { refresh_->schedule(); });
    updaterToken_ = state.updater().observe([this] { refresh_->schedule(); });
    // The first pass runs directly, so the views are filled before the constructor returns and not
    // a turn of the event loop later.
    render();
}

// The tokens go first, so that neither observer can reach refresh_ during the teardown. An open
// sheet sits over the window and not inside this body, so it is deleted here; its callbacks would
// otherwise stay usable after the body is gone.
WorkspaceBodyView::~WorkspaceBodyView() {
    bookToken_.reset();
    updaterToken_.reset();
    if (QDialog* sheet = sheets_->current()) delete sheet;
}

// Each slot ties one sheet to the state that asks for it: holds reads that state, make builds the
// dialog, reset takes the request back and refresh redraws an open sheet. The casts in refresh are
// unchecked and rely on make in the same slot having built that very type, so the two must change
// together.
void WorkspaceBodyView::addSheets() {
    AppState& state = root_.state();
    WorkspaceMainView& root = root_;
    sheets_->add(SheetSlot{
        .name = "addDevice",
        .holds = [&root] { return root.showingAddDeviceSheet(); },
        .make = [&root](QWidget* parent) -> QDialog* {
            return new DeviceEditorSheet(
                std::nullopt, [&root](const ManagedDeviceUpdate& values) { root.addDevice(values); }, root.clock(),
                parent);
        },
        .reset = [&root] { root.setShowingAddDeviceSheet(false); },
        .refresh = [](QDialog* sheet) { static_cast<DeviceEditorSheet*>(sheet)->render(); },
    });
    sheets_->add(SheetSlot{
        .name = "editDevice",
        .holds = [&root] { return root.editingDevice().has_value(); },
        .make = [&root](QWidget* parent) -> QDialog* {
            // The id is copied when the sheet is built, so saving still reaches the device the
            // sheet was opened for, even if editingDevice() has since been cleared or changed.
            // Reading it needs a device to be set, which is the condition holds tests.
            const std::string id = root.editingDevice()->id;
            return new DeviceEditorSheet(
                root.editingDevice(),
                [&root, id](const ManagedDeviceUpdate& values) { root.saveEditedDevice(id, values); }, root.clock(),
                parent);
        },
        .reset = [&root] { root.setEditingDevice(std::nullopt); },
        .refresh = [](QDialog* sheet) { static_cast<DeviceEditorSheet*>(sheet)->render(); },
    });
    // Unlike the other slots, this one refuses dismissal, and its reset cancels the pending
    // warning through the state instead of just lowering a flag.
    sheets_->add(SheetSlot{
        .name = "antiFraud",
        .holds = [&state] { return state.showingAntiFraudSheet(); },
        .make = [&state](QWidget* parent) -> QDialog* {
            return new HostAntiFraudWarningSheet(state, state.timers(), parent);
        },
        .reset = [&state] { state.cancelAntiFraudWarning(); },
        .refresh = [](QDialog* sheet) { static_cast<HostAntiFraudWarningSheet*>(sheet)->render(); },
        .refusesDismiss = true,
    });
    sheets_->add(SheetSlot{
        .name = "permissionGuide",
        .holds = [&state] { return state.showingPermissionGuideSheet(); },
        .make = [&state](QWidget* parent) -> QDialog* {
            return new HostPermissionGuideSheet(state, state.timers(), parent);
        },
        .reset = [&state] { state.setShowingPermissionGuideSheet(false); },
        .refresh = [](QDialog* sheet) { static_cast<HostPermissionGuideSheet*>(sheet)->render(); },
    });
}

void WorkspaceBodyView::render() {
    AppState& state = root_.state();
    // Without release info the sidebar gets false and an empty tag; the tests below keep the empty
    // optional from being read.
    const std::optional<ReleaseUpdateInfo> release = state.updater().releaseInfo();
    sidebar_->apply(present(SidebarRailInputs{
        .version = state.version(),
        .releaseHasUpdate = release && release->hasUpdate,
        .releaseTagName = release ? release->tagName : std::string(),
        .selectedTab = state.selectedTab(),
        .deviceCount = static_cast<std::int64_t>(state.deviceBook().devices().size()),
        .onlineDeviceCount = state.onlineDeviceCount(),
        .connectedHostCount = state.connectedHostCount(),
        .totalOpenRemoteWindows = state.totalOpenRemoteWindows(),
        .isHostRunning = state.isHostRunning(),
    }));
    header_->apply(present(TopToolbarHeaderInputs{.selectedTab = state.selectedTab()}));
    statusBar_->apply(present(BottomStatusBarInputs{.isHostRunning = state.isHostRunning(),
                                                    .connectedHostCount = state.connectedHostCount(),
                                                    .statusLog = state.statusLog()}));
    // The sidebar, header and page all take the selected tab from the state in the same pass, so
    // they agree on it.
    pages_->show(state.selectedTab());
    sheets_->sync();
}

}  // namespace quorvi::app
