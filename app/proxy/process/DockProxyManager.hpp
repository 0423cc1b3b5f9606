// The application's side of the dock-proxy processes: one process per remote application (app
// key), each with a taskbar identity of its own (a desktop entry and a window class naming one
// launch), launched, kept current and ended here. Owns the IPC server the proxies connect to and
// registers every launch with it. Main thread; what arrives from the server's threads is posted
// to the main executor.
//
// Files: every launch gets a slot folder "<safe key>-g<generation>" under the cache root (its
// icon PNGs) and the desktop entry "<identity>.desktop" in the applications folder, both gone
// with the launch. The cache root is emptied at start and removed by terminateAll; desktop
// entries carrying the proxy mark that an earlier run left are removed at start.
//
// Focus moves to a proxy by the activation transfer (ActivationTransfer), which reads the
// launches' processes and sends through the server here.
#pragma once

#include "app/proxy/DockProxyManagerApi.hpp"
#include "app/proxy/ProxyToParentControl.hpp"
#include "app/proxy/process/ActivationTransfer.hpp"
#include "app/proxy/ipc/DockProxyIPCServer.hpp"
#include "app/proxy/process/ProxyLauncher.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/support/Executor.hpp"
#include "app/support/Timers.hpp"

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvi::app {

struct DockProxyPaths {
    std::filesystem::path cacheRoot;        // <cacheHome>/quorvi/DockProxies
    std::filesystem::path applicationsDir;  // <dataHome>/applications
    // The folders of the current user by the XDG rules.
    static DockProxyPaths forThisUser();
};

class DockProxyManager final : public DockProxyManagerApi, private ActivationTransfer::Proxies {
public:
    static constexpr Duration kTitleDebounce = std::chrono::milliseconds(350);
    static constexpr Duration kReplacedProxyGrace = std::chrono::milliseconds(120);
    static constexpr Duration kOldIconLifetime = std::chrono::milliseconds(500);

    // What one running launch goes by.
    struct ProxySlot {
        std::string appKey;
        std::string title;  // cleaned
        std::string identity;
        std::filesystem::path slotDir;
        std::filesystem::path desktopFile;
        std::filesystem::path iconPath;
        std::uint64_t generation = 0;
        pid_t pid = 0;
    };

    // `languageCode` gives the language a new proxy starts in; `activation` what the activation
    // transfer asks of the desktop.
    DockProxyManager(ProxyLauncher& launcher, Executor& mainExecutor, Timers& timers, QuorviLogger& logger,
                     DockProxyPaths paths, std::function<std::string()> languageCode, ActivationServices activation);
    ~DockProxyManager() override;
    DockProxyManager(const DockProxyManager&) = delete;
    DockProxyManager& operator=(const DockProxyManager&) = delete;

    DockProxyIPCServer& ipcServer() override { return *server_; }

    // Keeps the icon as the key's latest; with a running proxy passes a changed cleaned title on
    // to updateTitle, else launches a proxy. Whether a proxy runs or was launched.
    bool ensureDockIcon(const std::string& appKey, const std::string& title, const QImage& compositedIcon) override;
    // A running proxy whose cleaned title differs, with no window bound, is relaunched under the
    // new title 0.35 s after the last change; the old process is asked to end 0.12 s after the
    // new launch and its files go.
    void updateTitle(const std::string& title, const std::string& appKey) override;
    // Keeps the icon; a running proxy gets it as a new file, the old one deleted 0.5 s later.
    void updateIcon(const QImage& icon, const std::string& appKey) override;
    // Keeps the badge for later launches and sends it to the running proxy.
    void updateBadge(const std::string& appKey, const std::string& badgeText) override;
    // Ends the key's proxy without a callback: terminate message, channel dropped, process asked
    // to end, files deleted; forgets its pending title, transfer, windows and icon. Safe without a
    // proxy.
    void removeDockIcon(const std::string& appKey) override;
    // Ends every proxy, stops the server, removes the cache root and the desktop entries.
    void terminateAll() override;

    // A remote window bound to the key's proxy: its title no longer changes.
    void noteWindowBound(std::uint32_t windowID, const std::string& appKey) override;
    void noteWindowUnbound(std::uint32_t windowID, const std::string& appKey) override;
    // The key's process runs or a proxy of the key is connected.
    bool hasRunningProxy(const std::string& appKey) const override;
    std::optional<ProxySlot> proxy(const std::string& appKey) const;
    // The launches whose process runs, by app key.
    std::vector<ProxySlot> runningProxies() const;
    const std::map<std::string, std::set<std::uint32_t>>& activeWindowsByAppKey() const override {
        return activeWindows_;
    }

    // The activation transfer (ActivationTransfer); window 0 lets the proxy choose.
    void activateAndFocus(const std::string& appKey, std::optional<std::uint32_t> windowID,
                          bool retryUntilFrontmost) override;
    void performActivationTransfer(const std::string& appKey, std::uint32_t windowID) override;
    std::optional<PendingActivationTransfer> pendingActivationTransfer() const override;
    void clearPendingActivationTransfer() override;
    void noteParentResignedActive() override;
    bool isQuorviOrProxyFrontmost(const std::optional<std::string>& sessionPrefix) const override;

    // Events, on the main thread. Close: the key's current proxy ended by itself.
    void setOnFocusAppRequested(std::function<void(const std::string&)> handler) override {
        onFocus_ = std::move(handler);
    }
    void setOnCloseAppRequested(std::function<void(const std::string&)> handler) override {
        onClose_ = std::move(handler);
    }
    void setOnProxyConnected(std::function<void(const std::string&)> handler) override {
        onConnected_ = std::move(handler);
    }
    void setOnOpenMainPanel(std::function<void()> handler) { onOpenMainPanel_ = std::move(handler); }
    // Every other message of a proxy.
    void setOnProxyControlMessage(std::function<void(const std::string&, const ProxyToParentControl&)> handler) override {
        onControl_ = std::move(handler);
    }
    // Each control message the manager sends a proxy, as it hands it to the server.
    void setOnControlSent(std::function<void(const std::string&, const ParentToProxyControl&)> handler) {
        onSent_ = std::move(handler);
    }

    // The image as a PNG file, written atomically; false when nothing was written.
    static bool writePNG(const QImage& image, const std::filesystem::path& file);

private:
    struct Entry {
        std::shared_ptr<ProxyProcess> process;
        ProxySlot slot;
        bool running() const { return process && process->isRunning(); }
    };

    bool launchProxy(const std::string& appKey, const std::string& title, const QImage& icon);
    void runTitleChange(const std::string& appKey, const std::string& title);
    void handleExit(const std::string& appKey, std::uint64_t generation);
    void handleControl(const std::string& appKey, const ProxyToParentControl& message);
    // A proxy ending by itself; a generation other than the current entry's is ignored.
    void endedByProxy(const std::string& appKey, std::optional<std::uint64_t> generation);
    void deleteFiles(const ProxySlot& slot);
    void sweepDesktopEntries();
    // A one-shot chore whose handle is dropped once it ran.
    void later(Duration delay, std::function<void()> fn);

    // What the activation transfer reads and sends.
    std::int32_t targetPID(const std::string& appKey) const override;
    bool hasEntry(const std::string& appKey) const override { return entries_.contains(appKey); }
    std::optional<std::string> runningProxyWithPID(std::int32_t pid, std::string_view prefix) const override;
    void send(const ParentToProxyControl& message, const std::string& appKey) override;

    ProxyLauncher& launcher_;
    Executor& main_;
    Timers& timers_;
    DockProxyPaths paths_;
    std::function<std::string()> languageCode_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // weakly held by posted work

    std::map<std::string, Entry> entries_;
    std::map<std::string, std::set<std::uint32_t>> activeWindows_;
    std::map<std::string, std::string> latestBadges_;
    std::map<std::string, QImage> latestIcons_;
    std::map<std::string, TimerHandle> pendingTitles_;
    // Replaced proxies not yet asked to end, by generation.
    std::map<std::uint64_t, std::shared_ptr<ProxyProcess>> retiring_;
    std::map<std::uint64_t, TimerHandle> chores_;
    std::uint64_t nextChore_ = 1;
    std::uint64_t nextGeneration_ = 1;

    std::function<void(const std::string&)> onFocus_;
    std::function<void(const std::string&)> onClose_;
    std::function<void(const std::string&)> onConnected_;
    std::function<void()> onOpenMainPanel_;
    std::function<void(const std::string&, const ProxyToParentControl&)> onControl_;
    std::function<void(const std::string&, const ParentToProxyControl&)> onSent_;

    ActivationTransfer activation_;
    std::unique_ptr<DockProxyIPCServer> server_;  // last: its threads stop before the rest goes
};

}  // namespace quorvi::app
