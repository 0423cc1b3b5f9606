#include "app/main/MainPanelWindow.hpp"

#include "app/shell/L10n.hpp"

#include <QMenuBar>
#include <QVBoxLayout>

namespace quorvi::app {
namespace {

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

MainPanelWindow::MainPanelWindow(AppState& state, std::function<void()> onAppear, std::function<void()> onOpenMainPanel)
    : state_(state), onAppear_(std::move(onAppear)) {
    setWindowTitle("Quorvi");
    setAttribute(Qt::WA_DeleteOnClose, false);
    QMenu* window = menuBar()->addMenu("Window");
    openMainPanel_ = window->addAction(QString());
    openMainPanel_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    openMainPanel_->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(openMainPanel_, &QAction::triggered, this, [fn = std::move(onOpenMainPanel)] { fn(); });

    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    status_ = plainLabel(content);
    deviceCode_ = plainLabel(content);
    peers_ = plainLabel(content);
    for (QLabel* label : {status_, deviceCode_, peers_}) layout->addWidget(label);
    layout->addStretch();
    setCentralWidget(content);
    resize(480, 320);

    QObject::connect(&state_, &AppState::changed, this, [this](AppState::Field field) {
        using F = AppState::Field;
        if (field == F::statusLog || field == F::myFormattedDeviceCode || field == F::discoveredPeers) render();
    });
    retranslate();
}

void MainPanelWindow::retranslate() {
    openMainPanel_->setText(QString::fromUtf8(L10n::t("menu.open_main_panel")));
    render();
}

void MainPanelWindow::render() {
    status_->setText(QString::fromStdString(state_.statusLog()));
    deviceCode_->setText(QString::fromStdString(state_.myFormattedDeviceCode()));
    QStringList names;
    for (const DiscoveredPeer& peer : state_.discoveredPeers()) names << QString::fromStdString(peer.device_name);
    peers_->setText(names.join('\n'));
}

void MainPanelWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (onAppear_) onAppear_();
}

}  // namespace quorvi::app
