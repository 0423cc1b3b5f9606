// The coordinator's view of this Qt application: its top-level widgets as windows, its activation
// state, and the pointer against the screens' available areas.
#pragma once

#include "app/shell/MainPanelCoordinator.hpp"

#include <QPointer>
#include <QWidget>

namespace quorvi::app {

class QtPanelWindow final : public PanelWindow {
public:
    explicit QtPanelWindow(QWidget* widget) : widget_(widget) {}
    std::string identifier() const override;
    void setIdentifier(const std::string& identifier) override;
    bool isVisible() const override;
    bool isMinimized() const override;
    bool isPanel() const override;
    bool isNormalLevel() const override;
    bool isTitled() const override;
    void deminimize() override;
    void makeKeyAndOrderFront() override;
    void orderOut() override;
    void minimize() override;
    void orderBack() override;

private:
    QPointer<QWidget> widget_;
};

class QtPanelApplication final : public PanelApplication {
public:
    bool isActive() const override;
    void activate() override;
    std::vector<std::shared_ptr<PanelWindow>> windows() const override;
    bool isPointerInDockRegion() const override;
};

}  // namespace quorvi::app
