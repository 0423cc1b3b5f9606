// The coordinator's view of this Qt application: its top-level widgets as windows, its activation
// state, and the pointer against the screens' available areas.
#pragma once

#include "app/store/MainPanelCoordinator.hpp"

#include <QPointer>

#include <optional>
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

// On X11 a second start of the executable (a launcher click) is the user's request to bring the
// application forward; no activation event precedes it as on a desktop with application
// activation. So a reopen counts as activation for a short while after it arrives.
class QtPanelApplication final : public PanelApplication {
public:
    static constexpr Duration kReopenActivation = std::chrono::seconds(1);

    explicit QtPanelApplication(const SteadyClock& clock) : clock_(clock) {}
    void noteReopen() { lastReopen_ = clock_.now(); }

    bool isActive() const override;
    void activate() override;
    std::vector<std::shared_ptr<PanelWindow>> windows() const override;
    bool isPointerInDockRegion() const override;

private:
    const SteadyClock& clock_;
    std::optional<SteadyTime> lastReopen_;
};

}  // namespace quorvi::app
