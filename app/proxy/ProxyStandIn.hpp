// The proxy manager played inside the application until the dock-proxy processes exist: each app
// key's proxy is an InProcessProxy attached to the route table as that key's channel, which says
// hello as a proxy process would and shows the remote windows in windows of the application.
// Records its calls in the stand-ins' log. Main thread.
#pragma once

#include "app/proxy/DockProxyManagerApi.hpp"
#include "app/proxy/InProcessProxy.hpp"
#include "app/proxy/ProxyRouteTable.hpp"
#include "app/testing/fakes/CallLog.hpp"

#include <map>
#include <memory>
#include <string>

namespace quorvi::app {

class ProxyStandIn final : public DockProxyManagerApi {
public:
    struct Services {
        Executor& mainThread;
        Timers& timers;
        const SteadyClock& steady;
        const WallClock& wall;
        CallLog& log;
        std::function<video::PixelSize()> largestScreen;
        // Whether the application is the active one (its windows are the proxies' windows).
        std::function<bool()> applicationActive;
    };

    explicit ProxyStandIn(Services services);
    ~ProxyStandIn() override;
    ProxyStandIn(const ProxyStandIn&) = delete;
    ProxyStandIn& operator=(const ProxyStandIn&) = delete;

    void terminateAll() override;
    void setOnFocusAppRequested(std::function<void(const std::string&)> handler) override;
    void setOnCloseAppRequested(std::function<void(const std::string&)> handler) override;
    void setOnProxyConnected(std::function<void(const std::string&)> handler) override;
    void setOnProxyControlMessage(std::function<void(const std::string&, const ProxyToParentControl&)> handler) override;
    std::optional<PendingActivationTransfer> pendingActivationTransfer() const override { return std::nullopt; }
    void performActivationTransfer(const std::string& appKey, std::uint32_t windowID) override;
    void clearPendingActivationTransfer() override;
    void noteParentResignedActive() override;
    void updateBadge(const std::string& appKey, const std::string& badgeText) override;
    DockProxyIPCServerApi& ipcServer() override { return table_; }
    bool ensureDockIcon(const std::string& appKey, const std::string& title, const QImage& compositedIcon) override;
    void updateTitle(const std::string& title, const std::string& appKey) override;
    void updateIcon(const QImage& icon, const std::string& appKey) override;
    void noteWindowBound(std::uint32_t windowID, const std::string& appKey) override;
    void noteWindowUnbound(std::uint32_t windowID, const std::string& appKey) override;
    const std::map<std::string, std::set<std::uint32_t>>& activeWindowsByAppKey() const override {
        return activeWindows_;
    }
    bool hasRunningProxy(const std::string& appKey) const override;
    bool isQuorviOrProxyFrontmost(const std::optional<std::string>& sessionPrefix) const override;
    void activateAndFocus(const std::string& appKey, std::optional<std::uint32_t> windowID,
                          bool retryUntilFrontmost) override;
    void removeDockIcon(const std::string& appKey) override;

    // The running proxies by app key, for the test hook.
    const std::map<std::string, std::shared_ptr<InProcessProxy>>& proxies() const { return proxies_; }
    // Faults the test hook gives the surfaces of windows made later.
    SurfaceFaults& surfaceFaults() { return faults_; }

private:
    void deliver(const std::string& appKey, std::uint64_t generation, const ProxyToParentControl& message);

    Services services_;
    ProxyRouteTable table_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::map<std::string, std::shared_ptr<InProcessProxy>> proxies_;
    SurfaceFaults faults_;
    std::map<std::string, std::uint64_t> generations_;
    std::map<std::string, QImage> icons_;
    std::map<std::string, std::string> badges_;
    std::map<std::string, std::set<std::uint32_t>> activeWindows_;
    std::uint64_t nextGeneration_ = 1;
    std::function<void(const std::string&)> onFocusAppRequested_;
    std::function<void(const std::string&)> onCloseAppRequested_;
    std::function<void(const std::string&)> onProxyConnected_;
    std::function<void(const std::string&, const ProxyToParentControl&)> onProxyControlMessage_;
};

}  // namespace quorvi::app
