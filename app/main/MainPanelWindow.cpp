/*
 * Builds the panel's widgets once and then redraws them from the store, which holds the state
 * shown here. A click on the switch goes to the store, and its change signal comes back to select
 * what is refreshed: the labels and switch, the two sheets' visibility, or the permission guide's
 * contents. The store is held by reference, so it has to outlive the window. Texts start empty and
 * are filled by the retranslation that ends construction.
 */
#include "app/main/MainPanelWindow.hpp"

#include "app/l10n/L10n.hpp"

#include <QMenuBar>
#include <QVBoxLayout>

namespace quorvi::app {
namespace {

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    // QLabel otherwise guesses the format from the text, so a peer name containing tags would be
    // rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

MainPanelWindow::MainPanelWindow(AppState& state, std::function<void()> onAppear, std::function<void()> onOpenMainPanel)
    : state_(state), onAppear_(std::move(onAppear)) {
    setWindowTitle("Quorvi");
    setAttribute(Qt::WA_DeleteOnClose, false);
    windowMenu_ = menuBar()->addMenu(QString());
    windowMenu_->setObjectName("windowMenu");
    openMainPanel_ = windowMenu_->addAction(QString());
    openMainPanel_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    openMainPanel_->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(openMainPanel_, &QAction::triggered, this, [fn = std::move(onOpenMainPanel)] { fn(); });

    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    status_ = plainLabel(content);
    deviceCode_ = plainLabel(content);
    peers_ = plainLabel(content);
    hostSwitch_ = new QPushButton(content);
    hostSwitch_->setObjectName("hostSwitch");
    hostSwitch_->setCheckable(true);
    // A checkable button has already flipped itself when this runs, so rendering sets it back to
    // what the store says if hosting did not change. Listening to clicked rather than toggled
    // matters: the setChecked call in render() does not emit clicked and so cannot toggle the
    // service again.
    QObject::connect(hostSwitch_, &QPushButton::clicked, this, [this] {
        state_.toggleHostService();
        render();
    });
    layout->addWidget(status_);
    layout->addWidget(hostSwitch_);
    for (QLabel* label : {deviceCode_, peers_}) layout->addWidget(label);
    // Both sheets must exist before the signal is connected and before retranslate() runs, as both
    // paths use these pointers unchecked.
    antiFraud_ = new AntiFraudSheet(state_, this);
    permissionGuide_ = new PermissionGuideSheet(state_, this);
    layout->addStretch();
    setCentralWidget(content);
    resize(480, 320);

    QObject::connect(&state_, &AppState::changed, this, [this](AppState::Field field) {
        using F = AppState::Field;
        if (field == F::statusLog || field == F::myFormattedDeviceCode || field == F::discoveredPeers ||
            field == F::isHostRunning)
            render();
        if (field == F::showingAntiFraudSheet || field == F::showingPermissionGuideSheet) followSheets();
        if (field == F::hasAccessibilityPermission || field == F::hasScreenRecordingPermission ||
            field == F::hasDirectCapturePermission || field == F::permissionCheckFeedback)
            permissionGuide_->render();
    });
    retranslate();
}

void MainPanelWindow::retranslate() {
    windowMenu_->setTitle(QString::fromUtf8(L10n::t("menu.window")));
    openMainPanel_->setText(QString::fromUtf8(L10n::t("menu.open_main_panel")));
    antiFraud_->retranslate();
    permissionGuide_->retranslate();
    render();
}

void MainPanelWindow::render() {
    status_->setText(QString::fromStdString(state_.statusLog()));
    deviceCode_->setText(QString::fromStdString(state_.myFormattedDeviceCode()));
    QStringList names;
    for (const DiscoveredPeer& peer : state_.discoveredPeers()) names << QString::fromStdString(peer.device_name);
    peers_->setText(names.join('\n'));
    hostSwitch_->setChecked(state_.isHostRunning());
    hostSwitch_->setText(QString::fromUtf8(L10n::t(state_.isHostRunning() ? "host.stop_help" : "host.pill_start")));
}

// The sheets are shown while the store says so; closing one by hand is the store's cancel.
void MainPanelWindow::followSheets() {
    // Acts only on a difference between store and sheet, so a repeated signal neither reopens a
    // visible sheet nor hides a hidden one.
    const auto follow = [](QDialog* sheet, bool shown) {
        if (shown && !sheet->isVisible()) sheet->open();
        if (!shown && sheet->isVisible()) sheet->hide();
    };
    follow(antiFraud_, state_.showingAntiFraudSheet());
    follow(permissionGuide_, state_.showingPermissionGuideSheet());
    if (permissionGuide_->isVisible()) permissionGuide_->render();
}

void MainPanelWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The hook may be empty.
    if (onAppear_) onAppear_();
}

}  // namespace quorvi::app
