/*
 * Builds the main panel's window and keeps its view state apart from the body that draws it. The
 * setters change the state first and then schedule a render, so that the body can read the new
 * values back from the window. Device saves go to the device book, after which all saved devices
 * are probed. A close only sets a mark, and the next showing replaces the body.
 */
#include "app/mainwindow/WorkspaceMainView.hpp"

#include "app/l10n/L10n.hpp"
#include "app/mainwindow/ViewKit.hpp"
#include "app/mainwindow/WorkspaceBodyView.hpp"
#include "app/settingsviews/diagnosis/views/LinkDiagnosticsView.hpp"
#include "app/store/AppState.hpp"

#include <QCloseEvent>
#include <QMenuBar>

namespace quorvi::app {

WorkspaceMainView::WorkspaceMainView(AppState& state, const SteadyClock& clock, WorkspaceMainViewHooks hooks,
                                     PageFactories pages)
    : state_(state), clock_(clock), hooks_(std::move(hooks)), pages_(std::move(pages)) {
    // A page the caller supplied for this tab is kept; the default only fills the gap.
    if (!pages_.contains(SidebarTab::linkDiagnostics))
        pages_[SidebarTab::linkDiagnostics] = [](const PageContext& context, QWidget* parent) -> QWidget* {
            return new LinkDiagnosticsView(context.state, context.onAddDevice, WallClock::system(), parent);
        };
    setObjectName(kIdentifier);
    setWindowTitle("Quorvi");
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kMinimumWidth, kMinimumHeight);
    windowMenu_ = menuBar()->addMenu(QString());
    windowMenu_->setObjectName("windowMenu");
    openMainPanel_ = windowMenu_->addAction(QString());
    openMainPanel_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    openMainPanel_->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(openMainPanel_, &QAction::triggered, this, [this] {
        if (hooks_.onOpenMainPanel) hooks_.onOpenMainPanel();
    });
    buildBody();
    if (hooks_.registerWindow) hooks_.registerWindow(this);
    retranslate();
}

WorkspaceMainView::~WorkspaceMainView() = default;

// Resets the view state first, since the new body is handed this window and may read it. While
// that body is constructed, body_ still holds the former one, or null the first time.
void WorkspaceMainView::buildBody() {
    showingAddDeviceSheet_ = false;
    editingDevice_.reset();
    auto* body = new WorkspaceBodyView(*this, this);
    setCentralWidget(body);  // deletes the body before
    body_ = body;
}

void WorkspaceMainView::scheduleRender() {
    if (body_) body_->refresh().schedule();
}

void WorkspaceMainView::setShowingAddDeviceSheet(bool showing) {
    if (showingAddDeviceSheet_ == showing) return;
    showingAddDeviceSheet_ = showing;
    scheduleRender();
}

void WorkspaceMainView::setEditingDevice(std::optional<ManagedRemoteDevice> device) {
    // Unlike the sheet flag there is no comparison, so each call schedules a render, even for the
    // same device.
    editingDevice_ = std::move(device);
    scheduleRender();
}

void WorkspaceMainView::addDevice(const ManagedDeviceUpdate& values) {
    ManagedDeviceUpdate update = values;
    // This path is for a new device, so an id carried in the values must not name one.
    update.id.reset();
    (void)state_.deviceBook().addOrUpdateDevice(update);
    state_.probeAllSavedDevicesNow();
}

void WorkspaceMainView::saveEditedDevice(const std::string& id, const ManagedDeviceUpdate& values) {
    ManagedDeviceUpdate update = values;
    update.id = id;
    const ManagedRemoteDevice stored = state_.deviceBook().addOrUpdateDevice(update);
    // The local copy keeps the iterator found below valid. A held session takes the values the
    // book returned, not the ones passed in; an entry may be null, hence the second test.
    const SessionMap sessions = state_.sessions();
    if (const auto held = sessions.find(id); held != sessions.end() && held->second) {
        held->second->setAlias(stored.alias);
        held->second->setTarget(stored.target);
        held->second->setPort(stored.port);
    }
    state_.probeAllSavedDevicesNow();
}

void WorkspaceMainView::retranslate() {
    windowMenu_->setTitle(qs(L10n::t("menu.window")));
    openMainPanel_->setText(qs(L10n::t("menu.open_main_panel")));
    scheduleRender();
}

void WorkspaceMainView::showEvent(QShowEvent* event) {
    if (closed_) {
        closed_ = false;
        buildBody();
    }
    QMainWindow::showEvent(event);
    if (hooks_.registerWindow) hooks_.registerWindow(this);
    if (hooks_.onAppear) hooks_.onAppear();
    state_.handleMainPanelAppear();
}

void WorkspaceMainView::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // Read after the base class has handled the event: a refused close leaves the window up, and
    // its body must then stay.
    if (event->isAccepted()) closed_ = true;
}

}  // namespace quorvi::app
