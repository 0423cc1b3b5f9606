// The strips under the Remote Control page's cards: the LAN devices online with one-click Connect,
// then the dock of active sessions (one ActiveSessionQuickPanel each) or the frequent devices of
// the book with Connect and Desktop. It shows a HomeStripsModel; a strip whose source is empty is
// not there at all. Its cards are made again only when the shown items change.
#pragma once

#include "app/mainwindow/ActiveSessionQuickPanel.hpp"
#include "app/mainwindow/HomeStripsPresenter.hpp"
#include "app/mainwindow/ViewKit.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvi::app {

struct HomeStripsActions {
    std::function<void(std::size_t peerIndex)> connectPeer{};
    std::function<void(const std::string& deviceID, bool autoOpenDesktop)> connectDevice{};
    std::function<void(const std::string& sessionID)> disconnectSession{};
    std::function<void()> showDevices{};
};

class HomeStripsView final : public QWidget {
public:
    HomeStripsView(HomeStripsActions actions, QWidget* parent);
    // `sessions` by id: the sessions the dock's panels drive.
    void apply(const HomeStripsModel& model,
               const std::map<std::string, std::shared_ptr<RemotePeerSessionApi>>& sessions,
               const std::map<std::string, ActiveSessionQuickPanelModel>& panels);

    QWidget* lanStrip() const { return lan_; }
    QWidget* dock() const { return dock_; }
    QWidget* frequentStrip() const { return frequent_; }
    QLabel* lanTitle() const { return lanTitle_; }
    QLabel* dockTitle() const { return dockTitle_; }
    QLabel* frequentTitle() const { return frequentTitle_; }
    QPushButton* dockManageAll() const { return dockManage_; }
    QPushButton* frequentManageAll() const { return frequentManage_; }
    const std::vector<QWidget*>& lanCards() const { return lanCards_; }
    const std::vector<ActiveSessionQuickPanel*>& panels() const { return panels_; }
    const std::vector<QWidget*>& deviceCards() const { return deviceCards_; }

private:
    void applyLan(const std::optional<LanStripModel>& lan);
    void applyDock(const std::optional<ActiveDockModel>& dock,
                   const std::map<std::string, std::shared_ptr<RemotePeerSessionApi>>& sessions,
                   const std::map<std::string, ActiveSessionQuickPanelModel>& panels);
    void applyFrequent(const std::optional<FrequentStripModel>& frequent);

    HomeStripsActions actions_;
    QWidget* lan_ = nullptr;
    QLabel* lanTitle_ = nullptr;
    QWidget* lanGrid_ = nullptr;
    std::vector<QWidget*> lanCards_;
    std::vector<std::string> lanShown_;
    QWidget* dock_ = nullptr;
    QLabel* dockTitle_ = nullptr;
    QPushButton* dockManage_ = nullptr;
    QVBoxLayout* panelColumn_ = nullptr;
    std::vector<ActiveSessionQuickPanel*> panels_;
    QWidget* frequent_ = nullptr;
    QLabel* frequentTitle_ = nullptr;
    QPushButton* frequentManage_ = nullptr;
    QWidget* deviceGrid_ = nullptr;
    std::vector<QWidget*> deviceCards_;
    std::vector<std::string> devicesShown_;
};

}  // namespace quorvi::app
