// What the central store and the client sessions ask of the dock-proxy processes' manager. Main
// thread.
#pragma once

#include "app/proxy/DockProxyIPCServerApi.hpp"
#include "app/proxy/ProxyToParentControl.hpp"
#include "app/support/Clock.hpp"

#include <QImage>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace quorvi::app {

class DockProxyManagerApi {
public:
    virtual ~DockProxyManagerApi() = default;
    // Ends every proxy process.
    virtual void terminateAll() = 0;

    // Events from the proxies, on the main thread; the key is "<session id>::<sub key>".
    virtual void setOnFocusAppRequested(std::function<void(const std::string& appKey)> handler) = 0;
    virtual void setOnCloseAppRequested(std::function<void(const std::string& appKey)> handler) = 0;
    virtual void setOnProxyConnected(std::function<void(const std::string& appKey)> handler) = 0;
    // A control message of a proxy (any kind but hello).
    virtual void setOnProxyControlMessage(
        std::function<void(const std::string& appKey, const ProxyToParentControl& message)> handler) = 0;

    // An activation a proxy handed to the application, to be passed on when it becomes active.
    struct PendingActivationTransfer {
        std::string appKey;
        std::uint32_t windowID = 0;
        SteadyTime expiresAt{};
    };
    virtual std::optional<PendingActivationTransfer> pendingActivationTransfer() const = 0;
    virtual void performActivationTransfer(const std::string& appKey, std::uint32_t windowID) = 0;
    // Forgets the pending transfer and cancels its retry task.
    virtual void clearPendingActivationTransfer() = 0;
    virtual void noteParentResignedActive() = 0;
    // Keeps the badge as the app key's latest (a proxy started later shows it) and sends it to
    // that app key's proxy, if one runs.
    virtual void updateBadge(const std::string& appKey, const std::string& badgeText) = 0;

    // The one table of the proxies' channels, kept frames and window routes.
    virtual DockProxyIPCServerApi& ipcServer() = 0;
    // Keeps the icon as the app key's latest; with a running proxy updates its title when the
    // cleaned title changed, else makes the proxy's bundle and launches it. Whether that worked.
    virtual bool ensureDockIcon(const std::string& appKey, const std::string& title, const QImage& compositedIcon) = 0;
    // A running proxy whose cleaned title differs gets the title after a short debounce.
    virtual void updateTitle(const std::string& title, const std::string& appKey) = 0;
    // Keeps the icon and hands it to the running proxy.
    virtual void updateIcon(const QImage& icon, const std::string& appKey) = 0;
    // The windows each proxy hosts.
    virtual void noteWindowBound(std::uint32_t windowID, const std::string& appKey) = 0;
    virtual void noteWindowUnbound(std::uint32_t windowID, const std::string& appKey) = 0;
    virtual const std::map<std::string, std::set<std::uint32_t>>& activeWindowsByAppKey() const = 0;
    // The app key's proxy process runs or its channel is connected.
    virtual bool hasRunningProxy(const std::string& appKey) const = 0;
    // The application itself is active, or the frontmost application is a running proxy whose
    // app key begins with the prefix (any proxy without one).
    virtual bool isQuorviOrProxyFrontmost(const std::optional<std::string>& sessionPrefix) const = 0;
    // Brings the proxy (and the window, when given) to the front; with `retryUntilFrontmost` it
    // keeps trying until the proxy is frontmost or the transfer expires.
    virtual void activateAndFocus(const std::string& appKey, std::optional<std::uint32_t> windowID,
                                  bool retryUntilFrontmost) = 0;
    // Ends the app key's proxy (terminate, channel dropped, process ended, its folder deleted) and
    // forgets its pending title, transfer, windows and icon. Safe for keys without a proxy.
    virtual void removeDockIcon(const std::string& appKey) = 0;
};

}  // namespace quorvi::app
