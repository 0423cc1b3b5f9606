// The main panel until the full main window exists: the window "Quorvi" with the status line,
// the host switch, this device's code and the LAN peers, the host's safety warning and permission
// guide, and the Window menu's "Open Main Panel" (Ctrl+0).
// Closing it hides it; the application keeps running.
#pragma once

#include "app/main/HostSheets.hpp"
#include "app/store/AppState.hpp"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>

#include <functional>

namespace quorvi::app {

class MainPanelWindow final : public QMainWindow {
public:
    // `onAppear`: each time the panel is shown; `onOpenMainPanel`: the menu command.
    MainPanelWindow(AppState& state, std::function<void()> onAppear, std::function<void()> onOpenMainPanel);

    // Re-reads the texts in the current language.
    void retranslate();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void followSheets();

    AppState& state_;
    std::function<void()> onAppear_;
    QMenu* windowMenu_ = nullptr;
    QAction* openMainPanel_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* deviceCode_ = nullptr;
    QLabel* peers_ = nullptr;
    QPushButton* hostSwitch_ = nullptr;
    AntiFraudSheet* antiFraud_ = nullptr;
    PermissionGuideSheet* permissionGuide_ = nullptr;
};

}  // namespace quorvi::app
