// The panel of one active client session on the Remote Control page: its header (dot, alias, link
// badge, window count, audio, mute-host, refresh, full desktop, disconnect) and below it the
// connecting line, the syncing line or the chips of the host's applications. It shows an
// ActiveSessionQuickPanelModel and hands every press to the session or to `onDisconnect`.
#pragma once

#include "app/client/RemotePeerSessionApi.hpp"
#include "app/mainwindow/ActiveSessionQuickPanelPresenter.hpp"
#include "app/mainwindow/ViewKit.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <functional>
#include <memory>
#include <vector>

namespace quorvi::app {

class ActiveSessionQuickPanel final : public QFrame {
public:
    ActiveSessionQuickPanel(std::shared_ptr<RemotePeerSessionApi> session, std::function<void()> onDisconnect,
                            QWidget* parent);
    void apply(const ActiveSessionQuickPanelModel& model);
    const std::shared_ptr<RemotePeerSessionApi>& session() const { return session_; }

    DotView* dot() const { return dot_; }
    QLabel* alias() const { return alias_; }
    QLabel* badge() const { return badge_; }
    QLabel* windows() const { return windows_; }
    QPushButton* audio() const { return audio_; }
    QCheckBox* muteHost() const { return muteHost_; }
    QPushButton* refresh() const { return refresh_; }
    QPushButton* fullDesktop() const { return fullDesktop_; }
    QPushButton* disconnect() const { return disconnect_; }
    QLabel* connectingStatus() const { return connectingStatus_; }
    QLabel* connectingElapsed() const { return connectingElapsed_; }
    QLabel* syncing() const { return syncing_; }
    const std::vector<QToolButton*>& chips() const { return chips_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyChips(const std::vector<SessionAppChip>& chips);

    std::shared_ptr<RemotePeerSessionApi> session_;
    std::function<void()> onDisconnect_;
    std::vector<SessionAppChip> chipModels_;
    std::string_view audioSymbol_{};
    DotView* dot_ = nullptr;
    QLabel* alias_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* windows_ = nullptr;
    QPushButton* audio_ = nullptr;
    QCheckBox* muteHost_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* fullDesktop_ = nullptr;
    QPushButton* disconnect_ = nullptr;
    QWidget* connectingRow_ = nullptr;
    QLabel* connectingStatus_ = nullptr;
    QLabel* connectingElapsed_ = nullptr;
    QWidget* syncingRow_ = nullptr;
    QLabel* syncing_ = nullptr;
    QScrollArea* strip_ = nullptr;
    QHBoxLayout* chipRow_ = nullptr;
    std::vector<QToolButton*> chips_;
};

}  // namespace quorvi::app
