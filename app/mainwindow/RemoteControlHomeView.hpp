// The page of the Remote Control tab: a vertical scroll area holding a row of this device's host
// card and the quick-connect card's slot, and below them the slot of the strips. It keeps no state:
// the store's changes re-render it once per turn of the event loop.
#pragma once

#include "app/mainwindow/HomeStripsView.hpp"
#include "app/mainwindow/PageRouter.hpp"
#include "app/mainwindow/QuickConnectCardView.hpp"
#include "app/mainwindow/ThisDeviceHostCardView.hpp"
#include "app/mainwindow/ViewRefresh.hpp"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace quorvi::app {

class RemoteControlHomeView final : public QScrollArea {
public:
    static constexpr int kPadding = 22;
    static constexpr int kSpacing = 18;
    static constexpr int kCardSpacing = 16;
    // Narrower than this the two cards stand one above the other.
    static constexpr int kSideBySideWidth = 980;

    RemoteControlHomeView(const PageContext& context, QWidget* parent);

    void render();
    ViewRefresh& refresh() { return *refresh_; }
    ThisDeviceHostCardView* hostCard() const { return hostCard_; }
    QuickConnectCardView* connectCard() const { return connectCard_; }
    HomeStripsView* stripsView() const { return stripsView_; }
    QHBoxLayout* cardRow() const { return cardRow_; }
    // Below the cards: the strips.
    QVBoxLayout* strips() const { return strips_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrangeCards();

    AppState& state_;
    ViewRefresh* refresh_ = nullptr;
    ThisDeviceHostCardView* hostCard_ = nullptr;
    QuickConnectCardView* connectCard_ = nullptr;
    HomeStripsView* stripsView_ = nullptr;
    QHBoxLayout* cardRow_ = nullptr;
    QVBoxLayout* strips_ = nullptr;
    std::shared_ptr<void> bookToken_;
};

// The page factory of the Remote Control tab.
PageFactory remoteHomePage();

// The inputs of the host card as the store holds them now.
HostCardInputs hostCardInputs(const AppState& state);

// The inputs of the quick-connect card as the store and its device book hold them now.
QuickConnectCardInputs quickConnectCardInputs(AppState& state);

// The quick-connect card's close button of a failed attempt: the followed session returns from
// its error to idle and runs its change hook; a session in any other phase is left alone.
void dismissQuickConnectError(AppState& state);

}  // namespace quorvi::app
