// The card of one saved device in the Devices page's grid: it shows a ManagedDeviceCardModel of the
// device, its session and presence, renders again once a second while the session connects, and
// hands every press to its actions (the page decides what they do).
#pragma once

#include "app/client/RemotePeerSessionApi.hpp"
#include "app/devicebook/views/CardButtonRow.hpp"
#include "app/devicebook/views/ManagedDeviceCardPresenter.hpp"
#include "app/mainwindow/ViewKit.hpp"
#include "app/support/Timers.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>

#include <functional>
#include <memory>
#include <vector>

namespace quorvi::app {

struct ManagedDeviceCardActions {
    std::function<void()> connectApps{};
    std::function<void()> connectDesktop{};
    std::function<void()> selectSession{};
    std::function<void()> disconnect{};
    std::function<void()> toggleStar{};
    std::function<void()> diagnose{};
    std::function<void()> edit{};
    std::function<void()> copyAddress{};
    std::function<void()> remove{};
};

class ManagedDeviceCardView final : public QFrame {
public:
    static constexpr int kPadding = 14;

    ManagedDeviceCardView(Timers& timers, QWidget* parent);

    // Shows the device with its session (none: no session) and renders it now.
    void show(const ManagedRemoteDevice& device, std::shared_ptr<RemotePeerSessionApi> session,
              DeviceOnlineState onlineState, bool isSelectedSession, ManagedDeviceCardActions actions);
    const ManagedDeviceCardModel& model() const { return model_; }
    bool ticking() const { return tick_.pending(); }

    QLabel* alias() const { return alias_; }
    QLabel* target() const { return target_; }
    QLabel* group() const { return group_; }
    QToolButton* star() const { return star_; }
    QToolButton* menuButton() const { return menuButton_; }
    QMenu* menu() const { return menu_; }
    QLabel* statusText() const { return status_; }
    QLabel* elapsed() const { return elapsed_; }
    QLabel* passwordTag() const { return passwordTag_; }
    QLabel* notes() const { return notes_; }
    const std::vector<QToolButton*>& buttons() const { return buttons_; }
    // The button of an action, when the card shows one.
    QToolButton* button(DeviceCardAction action) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();
    void applyButtons(const std::vector<DeviceCardButton>& buttons);
    void run(DeviceCardAction action) const;

    Timers& timers_;
    ManagedDeviceCardInputs inputs_;
    std::shared_ptr<RemotePeerSessionApi> session_;
    ManagedDeviceCardActions actions_;
    ManagedDeviceCardModel model_;
    TimerHandle tick_;
    bool tileConnected_ = false;
    QLabel* iconTile_ = nullptr;
    QLabel* alias_ = nullptr;
    QLabel* group_ = nullptr;
    QLabel* target_ = nullptr;
    QToolButton* star_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* diagnoseAction_ = nullptr;
    QAction* editAction_ = nullptr;
    QAction* copyAction_ = nullptr;
    QAction* removeAction_ = nullptr;
    DotView* dot_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* errorIcon_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* elapsed_ = nullptr;
    QLabel* passwordTag_ = nullptr;
    QLabel* notes_ = nullptr;
    CardButtonRow* buttonRow_ = nullptr;
    std::vector<QToolButton*> buttons_;
    std::vector<DeviceCardButton> buttonModels_;
};

}  // namespace quorvi::app
