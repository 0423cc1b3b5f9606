/*
 * Runs each app key's proxy inside this process and records the manager calls made on it in a log.
 * A proxy is the table's channel for its key, so controls reach it through the table, while
 * titles, icons and raising go to it directly. What a proxy reports comes back through deliver,
 * which posts it to the main thread and checks its generation there. The maps by app key must
 * change together: a proxy's generation is entered before the proxy is created and erased before
 * it is shut down.
 */
#include "app/proxy/ProxyStandIn.hpp"

#include <unistd.h>

#include <utility>

namespace quorvi::app {

namespace {
// Words for the log, where std::to_string would give 1 or 0.
std::string flag(bool value) { return value ? "true" : "false"; }
}  // namespace

ProxyStandIn::ProxyStandIn(Services services) : services_(std::move(services)) {}

// The flag is cleared first, so a posted message that runs from here on returns before it uses
// this object. The table is stopped before the proxies it has as channels are shut down.
ProxyStandIn::~ProxyStandIn() {
    *alive_ = false;
    table_.stop();
    for (auto& [key, proxy] : proxies_) proxy->shutDown();
    proxies_.clear();
}

// The handlers set here and below are looked up when they are called, so a replacement also gets
// the messages already posted.
void ProxyStandIn::setOnFocusAppRequested(std::function<void(const std::string&)> handler) {
    onFocusAppRequested_ = std::move(handler);
}
void ProxyStandIn::setOnCloseAppRequested(std::function<void(const std::string&)> handler) {
    onCloseAppRequested_ = std::move(handler);
}
void ProxyStandIn::setOnProxyConnected(std::function<void(const std::string&)> handler) {
    onProxyConnected_ = std::move(handler);
}
void ProxyStandIn::setOnProxyControlMessage(
    std::function<void(const std::string&, const ProxyToParentControl&)> handler) {
    onProxyControlMessage_ = std::move(handler);
}

// The generation is passed by value and compared only in the posted call, so the sending thread
// never reads the map. If a key's proxy had generation 3 and was removed and made again as 4, a
// late message carrying 3 finds 4 and is dropped.
void ProxyStandIn::deliver(const std::string& appKey, std::uint64_t generation, const ProxyToParentControl& message) {
    // Any thread: the message reaches the application on the main thread, unless that proxy has
    // gone (a removed or replaced proxy's late messages are dropped).
    services_.mainThread.post([this, alive = std::weak_ptr<bool>(alive_), appKey, generation, message] {
        // This must come before any member is used: the weak pointer doesn't keep the flag alive,
        // and an expired or false one means the object is gone or going.
        const auto live = alive.lock();
        if (!live || !*live) return;
        const auto current = generations_.find(appKey);
        if (current == generations_.end() || current->second != generation) return;
        // A hello is reported as a connection only and isn't passed to the control message
        // handler.
        if (message.kind == ProxyToParentControl::Kind::hello) {
            if (onProxyConnected_) onProxyConnected_(appKey);
        } else if (onProxyControlMessage_) {
            onProxyControlMessage_(appKey, message);
        }
    });
}

// Calling it again for a running proxy only renews title and icon: the proxy, its channel and its
// generation stay. An icon of 64 by 32 for key a with title T is recorded as
// DockProxyManager.ensureDockIcon(a,T,64x32).
bool ProxyStandIn::ensureDockIcon(const std::string& appKey, const std::string& title, const QImage& compositedIcon) {
    services_.log.record("DockProxyManager.ensureDockIcon(" + appKey + "," + title + "," +
                         std::to_string(compositedIcon.width()) + "x" + std::to_string(compositedIcon.height()) + ")");
    icons_[appKey] = compositedIcon;
    if (const auto found = proxies_.find(appKey); found != proxies_.end()) {
        found->second->setTitle(title);
        found->second->setIcon(compositedIcon);
        return true;
    }
    const std::uint64_t generation = nextGeneration_++;
    // Entered before the proxy exists, because deliver drops messages whose generation isn't in
    // the map.
    generations_[appKey] = generation;
    auto proxy = InProcessProxy::create(
        InProcessProxy::Services{
            .mainThread = services_.mainThread,
            .timers = services_.timers,
            .steady = services_.steady,
            .wall = services_.wall,
            .toParent = [this, appKey, generation](const ProxyToParentControl& message) {
                deliver(appKey, generation, message);
            },
            .largestScreen = services_.largestScreen,
            .faults = &faults_,
        },
        title);
    proxy->setIcon(compositedIcon);
    proxies_[appKey] = proxy;
    // The channel is attached before the hello is delivered, so whoever handles the connection can
    // already send. The pid is this process's own, as the proxy has no process of its own.
    table_.attachChannel(appKey, proxy, generation, static_cast<std::int32_t>(::getpid()));
    deliver(appKey, generation,
            ProxyToParentControl{.kind = ProxyToParentControl::Kind::hello, .appKey = appKey,
                                 .generation = generation, .pid = static_cast<std::int32_t>(::getpid())});
    // A badge set while no proxy was running was only stored, so the new proxy gets it now; an
    // empty one is not sent.
    if (const auto badge = badges_.find(appKey); badge != badges_.end() && !badge->second.empty())
        table_.sendControl(ParentToProxyControl{.kind = ParentToProxyControl::Kind::updateBadge,
                                                .stringValue = badge->second},
                           appKey);
    return true;
}

void ProxyStandIn::updateTitle(const std::string& title, const std::string& appKey) {
    services_.log.record("DockProxyManager.updateTitle(" + title + "," + appKey + ")");
    if (const auto found = proxies_.find(appKey); found != proxies_.end()) found->second->setTitle(title);
}

void ProxyStandIn::updateIcon(const QImage& icon, const std::string& appKey) {
    services_.log.record("DockProxyManager.updateIcon(" + std::to_string(icon.width()) + "x" +
                         std::to_string(icon.height()) + "," + appKey + ")");
    icons_[appKey] = icon;
    if (const auto found = proxies_.find(appKey); found != proxies_.end()) found->second->setIcon(icon);
}

void ProxyStandIn::updateBadge(const std::string& appKey, const std::string& badgeText) {
    services_.log.record("DockProxyManager.updateBadge(" + appKey + "," + badgeText + ")");
    // Stored even without a proxy, for ensureDockIcon to send later.
    badges_[appKey] = badgeText;
    if (proxies_.contains(appKey))
        table_.sendControl(ParentToProxyControl{.kind = ParentToProxyControl::Kind::updateBadge,
                                                .stringValue = badgeText},
                           appKey);
}

void ProxyStandIn::noteWindowBound(std::uint32_t windowID, const std::string& appKey) {
    services_.log.record("DockProxyManager.noteWindowBound(" + std::to_string(windowID) + "," + appKey + ")");
    activeWindows_[appKey].insert(windowID);
}

// The key goes with its last window, so an entry in the map always means at least one bound
// window. Unbinding under an unknown key changes nothing but the log.
void ProxyStandIn::noteWindowUnbound(std::uint32_t windowID, const std::string& appKey) {
    services_.log.record("DockProxyManager.noteWindowUnbound(" + std::to_string(windowID) + "," + appKey + ")");
    const auto windows = activeWindows_.find(appKey);
    if (windows == activeWindows_.end()) return;
    windows->second.erase(windowID);
    if (windows->second.empty()) activeWindows_.erase(windows);
}

// Also true for a key that has a channel in the table but no proxy here.
bool ProxyStandIn::hasRunningProxy(const std::string& appKey) const {
    return proxies_.contains(appKey) || table_.hasChannel(appKey);
}

// The argument is ignored, and without a callback the answer is false.
bool ProxyStandIn::isQuorviOrProxyFrontmost(const std::optional<std::string>&) const {
    // The proxies' windows are the application's own.
    return services_.applicationActive && services_.applicationActive();
}

// The proxy is raised once, whatever retryUntilFrontmost says: the flag is only recorded. Without
// a window id the log shows none.
void ProxyStandIn::activateAndFocus(const std::string& appKey, std::optional<std::uint32_t> windowID,
                                    bool retryUntilFrontmost) {
    services_.log.record("DockProxyManager.activateAndFocus(" + appKey + "," +
                         (windowID ? std::to_string(*windowID) : std::string("none")) + "," +
                         flag(retryUntilFrontmost) + ")");
    if (const auto found = proxies_.find(appKey); found != proxies_.end()) found->second->raise(windowID);
}

void ProxyStandIn::performActivationTransfer(const std::string& appKey, std::uint32_t windowID) {
    services_.log.record("DockProxyManager.performActivationTransfer(" + appKey + "," + std::to_string(windowID) + ")");
    if (const auto found = proxies_.find(appKey); found != proxies_.end()) found->second->raise(windowID);
}

// Only recorded: performActivationTransfer raises the window at once and leaves nothing pending
// here.
void ProxyStandIn::clearPendingActivationTransfer() {
    services_.log.record("DockProxyManager.clearPendingActivationTransfer()");
}

void ProxyStandIn::noteParentResignedActive() { services_.log.record("DockProxyManager.noteParentResignedActive()"); }

void ProxyStandIn::removeDockIcon(const std::string& appKey) {
    services_.log.record("DockProxyManager.removeDockIcon(" + appKey + ")");
    activeWindows_.erase(appKey);
    icons_.erase(appKey);
    // From here on, messages from this proxy are dropped, including any it sends in answer to the
    // terminate below.
    generations_.erase(appKey);
    const auto found = proxies_.find(appKey);
    if (found == proxies_.end()) {
        // The table is told even without a proxy, since it can keep frames and controls for a key
        // that isn't connected.
        table_.removeAppChannel(appKey);
        return;
    }
    // This copy keeps the proxy alive past its removal from the map and the table, until it has
    // been shut down.
    const std::shared_ptr<InProcessProxy> proxy = found->second;
    proxies_.erase(found);
    // Sent while the channel is still attached, as afterwards the table would have no proxy to
    // give it to.
    table_.sendControl(ParentToProxyControl{.kind = ParentToProxyControl::Kind::terminate}, appKey);
    table_.removeAppChannel(appKey);
    // Its windows go now, on this thread, whoever lets go of the proxy last.
    proxy->shutDown();
}

void ProxyStandIn::terminateAll() {
    services_.log.record("DockProxyManager.terminateAll()");
    // The keys are copied first because removeDockIcon erases from the map, which would invalidate
    // a loop running over it.
    std::vector<std::string> keys;
    for (const auto& [key, proxy] : proxies_) keys.push_back(key);
    for (const std::string& key : keys) removeDockIcon(key);
}

}  // namespace quorvi::app
