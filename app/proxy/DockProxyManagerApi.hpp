// What the central store asks of the dock-proxy processes' manager.
#pragma once

#include "app/support/Clock.hpp"

#include <cstdint>
#include <functional>
#include <optional>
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
    // A control message of a proxy, as its JSON text.
    virtual void setOnProxyControlMessage(
        std::function<void(const std::string& appKey, const std::string& message)> handler) = 0;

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
};

}  // namespace quorvi::app
