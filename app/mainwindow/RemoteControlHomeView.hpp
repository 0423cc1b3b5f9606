// The page of the Remote Control tab: a vertical scroll area holding a row of this device's host
// card and the quick-connect card's slot, and below them the slot of the strips. It keeps no state:
// the store's changes re-render it once per turn of the event loop.
#pragma once

#include "app/mainwindow/PageRouter.hpp"
#include "app/mainwindow/ThisDeviceHostCardView.hpp"
#include "app/mainwindow/ViewRefresh.hpp"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvi::app {

class RemoteControlHomeView final : public QScrollArea {
public:
    static constexpr int kPadding = 22;
    static constexpr int kSpacing = 18;
    static constexpr int kCardSpacing = 16;

    RemoteControlHomeView(const PageContext& context, QWidget* parent);

    void render();
    ViewRefresh& refresh() { return *refresh_; }
    ThisDeviceHostCardView* hostCard() const { return hostCard_; }
    // Beside the host card: the quick-connect card goes here.
    QHBoxLayout* cardRow() const { return cardRow_; }
    // Below the cards: the strips go here.
    QVBoxLayout* strips() const { return strips_; }

private:
    AppState& state_;
    ViewRefresh* refresh_ = nullptr;
    ThisDeviceHostCardView* hostCard_ = nullptr;
    QHBoxLayout* cardRow_ = nullptr;
    QVBoxLayout* strips_ = nullptr;
};

// The page factory of the Remote Control tab.
PageFactory remoteHomePage();

// The inputs of the host card as the store holds them now.
HostCardInputs hostCardInputs(const AppState& state);

}  // namespace quorvi::app
