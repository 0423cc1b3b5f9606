/*
 * Builds the Remote Control page and ties it to the store in both directions. Actions in the cards
 * and strips run lambdas that call AppState, and they do not touch the widgets themselves. A
 * change in AppState or in its device book schedules the ViewRefresh, whose renderer is render().
 * That method reads the store afresh, passes plain inputs through present() and applies the
 * resulting models to the three child views.
 */
#include "app/mainwindow/RemoteControlHomeView.hpp"

#include "app/mainwindow/CachedScrollBar.hpp"
#include "app/store/AppState.hpp"

namespace quorvi::app {

// Gathers the values in one place so that present() can work out the card without access to the
// store.
HostCardInputs hostCardInputs(const AppState& state) {
    return HostCardInputs{
        .isHostRunning = state.isHostRunning(),
        .hasAllHostPermissions = state.hasAllHostPermissions(),
        .hostPIN = state.hostPIN(),
        .isHostPasswordRevealed = state.isHostPasswordRevealed(),
        .myFormattedDeviceCode = state.myFormattedDeviceCode(),
        .coordStatusText = state.coordStatusText(),
        .hostLinkBadge = state.hostLinkBadge(),
        .missingHostPermissionSummary = state.missingHostPermissionSummary(),
    };
}

QuickConnectCardInputs quickConnectCardInputs(AppState& state) {
    // Fetched once, so the null test and the snapshot concern the same session. With no session
    // the input stays empty, which the presenter can tell apart from a session that is idle.
    const auto followed = state.quickStatusSession();
    return QuickConnectCardInputs{
        .devices = state.deviceBook().devices(),
        .isQuickPasswordRevealed = state.isQuickPasswordRevealed(),
        .followed = followed ? std::optional<SessionSnapshot>(snapshotOf(*followed, state.timers().now()))
                             : std::nullopt,
    };
}

void dismissQuickConnectError(AppState& state) {
    const auto session = state.quickStatusSession();
    // The phase is checked at the moment of the click, since the session may have moved on after
    // the error was drawn. Resetting a session that is connecting or connected would make its
    // phase disagree with its real state.
    if (!session || session->phase().kind != RemoteSessionPhase::Kind::error) return;
    session->setPhase(RemoteSessionPhase{});
    // Runs after the new phase is set, so that whoever reacts to the change already reads the idle
    // phase.
    session->notifyStateMutated();
}

// Hands out a function rather than a widget: each call makes a new page, owned by the parent it is
// given.
PageFactory remoteHomePage() {
    return [](const PageContext& context, QWidget* parent) -> QWidget* { return new RemoteControlHomeView(context, parent); };
}

// The child views are created before the refresh is wired and the first render() runs, because
// render() uses all three without testing for null. The store is held by reference and has to
// outlive the page.
RemoteControlHomeView::RemoteControlHomeView(const PageContext& context, QWidget* parent)
    : QScrollArea(parent), state_(context.state) {
    // The content widget follows the viewport's size, which lets the cards reflow with the window;
    // with the horizontal bar switched off the page scrolls only up and down.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new CachedScrollBar(Qt::Vertical, this));
    auto* content = new QWidget(this);
    content->setObjectName("quorvi.home.content");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);
    cardRow_ = new QHBoxLayout;
    cardRow_->setSpacing(kCardSpacing);
    // The lambdas below capture this reference and so refer to the AppState object itself. They
    // stay valid after the constructor returns and do not depend on the page.
    AppState& state = state_;
    hostCard_ = new ThisDeviceHostCardView(
        HostCardActions{
            .toggleHost = [&state] { state.toggleHostService(); },
            .copyCode = [&state] { state.copyMyDeviceCode(); },
            .copyInvitation = [&state] { state.copyInvitationBundle(); },
            .copyTicket = [&state] { state.copyMyHostTicket(); },
            .toggleReveal = [&state] { state.setIsHostPasswordRevealed(!state.isHostPasswordRevealed()); },
            .editPassword = [&state](const std::string& text) { state.setHostPIN(text); },
            .regeneratePassword = [&state](bool strong) { state.regenerateHostPIN(strong); },
            .openPermissionGuide = [&state](bool startWhenReady) { state.openPermissionGuide(startWhenReady); },
        },
        content);
    // Both cards have a stretch of 1 and share the width equally when side by side. The top
    // alignment lets each keep its own height instead of growing to match the taller one.
    cardRow_->addWidget(hostCard_, 1, Qt::AlignTop);
    connectCard_ = new QuickConnectCardView(
        QuickConnectCardActions{
            .editTarget = [&state](const std::string& text) { state.setQuickConnectTarget(text); },
            .editPassword = [&state](const std::string& text) { state.setQuickConnectPassword(text); },
            .toggleReveal = [&state] { state.setIsQuickPasswordRevealed(!state.isQuickPasswordRevealed()); },
            .connect = [&state](bool autoOpenDesktop) { state.connectFromQuickInput(autoOpenDesktop); },
            .fill =
                [&state](const std::string& target, const std::string& password) {
                    // Both values are written in the same call, so a refresh scheduled by the
                    // first write finds the target and the password together.
                    state.setQuickConnectTarget(target);
                    state.setQuickConnectPassword(password);
                },
            .cancelFollowed =
                [&state] {
                    // The session is looked up at the click, not when the card is built. If none
                    // is followed by then, nothing happens.
                    if (const auto session = state.quickStatusSession()) state.disconnectSession(session->id());
                },
            .dismissFollowedError = [&state] { dismissQuickConnectError(state); },
        },
        state.timers(), content);
    cardRow_->addWidget(connectCard_, 1, Qt::AlignTop);
    column->addLayout(cardRow_);
    strips_ = new QVBoxLayout;
    strips_->setSpacing(kSpacing);
    stripsView_ = new HomeStripsView(
        HomeStripsActions{
            .connectPeer =
                [&state](std::size_t index) {
                    // The index is checked against the list as it is read at the click: with two
                    // peers, index 2 is ignored.
                    const std::vector<DiscoveredPeer> peers = state.discoveredPeers();
                    if (index < peers.size()) state.connectDiscoveredPeer(peers[index], false);
                },
            .connectDevice =
                [&state](const std::string& id, bool autoOpenDesktop) {
                    // Searches the device book by id and stops at the first match. An id that is
                    // no longer in the book does nothing.
                    for (const ManagedRemoteDevice& device : state.deviceBook().devices())
                        if (device.id == id) return state.connectDevice(device, autoOpenDesktop);
                },
            .disconnectSession = [&state](const std::string& id) { state.disconnectSession(id); },
            .showDevices = [&state] { state.setSelectedTab(SidebarTab::deviceList); },
        },
        content);
    strips_->addWidget(stripsView_);
    column->addLayout(strips_);
    // Takes up the spare height, so cards and strips stay at the top of a tall window.
    column->addStretch(1);
    setWidget(content);
    arrangeCards();

    refresh_ = new ViewRefresh(this);
    refresh_->addRenderer([this] { render(); });
    // Changes only schedule a refresh, so several of them in one turn of the event loop cost one
    // render(). Using refresh_ as the context object ends the connection when it is destroyed.
    QObject::connect(&state_, &AppState::changed, refresh_, [this] { refresh_->schedule(); });
    // The device book reports its changes separately from AppState::changed. The token is kept in
    // a member so that the observation lasts as long as the page.
    bookToken_ = state_.deviceBook().observe([this](DeviceBookChange) { refresh_->schedule(); });
    // Fills the page at once; otherwise it would stay blank until the first change in the store.
    render();
}

void RemoteControlHomeView::resizeEvent(QResizeEvent* event) {
    // The base class handles the new size first, then the card row is arranged for the width that
    // results.
    QScrollArea::resizeEvent(event);
    arrangeCards();
}

void RemoteControlHomeView::arrangeCards() {
    // Measures the viewport, which leaves out a scroll bar that takes up room. A width of 980 puts
    // the cards side by side, and 979 puts one above the other.
    const auto direction =
        viewport()->width() >= kSideBySideWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Setting the direction makes the layout start over, so a resize that stays on the same side
    // of the limit leaves it alone.
    if (cardRow_->direction() != direction) cardRow_->setDirection(direction);
}

void RemoteControlHomeView::render() {
    hostCard_->apply(present(hostCardInputs(state_)));
    connectCard_->apply(present(quickConnectCardInputs(state_)),
                        QuickConnectFieldValues{state_.quickConnectTarget(), state_.quickConnectPassword()},
                        state_.quickStatusSession());
    // One moment serves all the connected sessions, so their elapsed times agree within a render.
    const SteadyTime now = state_.timers().now();
    HomeStripsInputs strips{.discoveredPeers = state_.discoveredPeers(),
                            .connectedSessions = {},
                            .devices = state_.deviceBook().devices(),
                            .presenceByID = state_.deviceBook().presenceByID()};
    std::map<std::string, std::shared_ptr<RemotePeerSessionApi>> sessions;
    std::map<std::string, ActiveSessionQuickPanelModel> panels;
    // Each session is passed on in three forms that share its id: the snapshot for the strips'
    // model, the panel model, and the session pointer itself for the view.
    for (const std::shared_ptr<RemotePeerSessionApi>& session : state_.connectedSessions()) {
        SessionSnapshot snapshot = snapshotOf(*session, now);
        panels.emplace(snapshot.id, present(snapshot));
        sessions.emplace(snapshot.id, session);
        // Comes last because the move empties the snapshot, while the two lines above still read
        // its id.
        strips.connectedSessions.push_back(std::move(snapshot));
    }
    stripsView_->apply(present(strips), sessions, panels);
}

}  // namespace quorvi::app
