// The dock-proxy role of the executable: started with "--dock-proxy" among its arguments, the
// process runs as one remote application's proxy and never builds the application. It takes the
// window class of its launch (so that the taskbar groups its windows under the launch's desktop
// entry), shows the icon and badge it is given, connects to the application over the proxy IPC
// socket and lives until one of its endings:
//  - the application says terminate, the socket closes, or the application is gone (its death
//    signal, or the watch once a second: a new parent, or the parent's pid no longer alive):
//    ends without a word;
//  - SIGTERM, SIGINT or SIGHUP (a logout, the application replacing this launch): tells a living
//    application willTerminate first, waiting at most 1 s for the write.
// The remote windows are the proxy's own (DockProxyWindows over ProxyWindowControllers), fed from
// the connection: video into the router straight from the reading thread, the windows' sizing and
// the control messages in order on the main thread.
#pragma once

#include "app/platform/linux/QtMainExecutor.hpp"
#include "app/platform/linux/QtTimers.hpp"
#include "app/client/video/FastVideoRouter.hpp"
#include "app/platform/linux/X11WindowControl.hpp"
#include "app/platform/linux/XConnection.hpp"
#include "app/proxy/ProxyShortcuts.hpp"
#include "app/proxy/ProxyWindowIdentity.hpp"
#include "app/proxy/ipc/DockProxyIPCClient.hpp"
#include "app/proxy/ipc/IPCProxyInputSink.hpp"
#include "app/proxy/process/DockProxyArguments.hpp"
#include "app/proxy/DockProxyWindows.hpp"
#include "app/presentation/DragOutTransferCoordinator.hpp"
#include "app/proxy/ProxySettingsFile.hpp"

#include <QImage>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvi::app {

class SignalPipe;

class DockProxyRunner {
public:
    static constexpr std::chrono::milliseconds kParentWatchInterval{1000};
    static constexpr std::chrono::milliseconds kFarewellLimit{1000};

    // What a test build adds to a running proxy: made once it started, dropped before it ends.
    using Hook = std::function<std::shared_ptr<void>(DockProxyRunner&)>;
    // Wraps the surface of a window made later (by its remote window id) around the view's own.
    using SurfaceWrapper =
        std::function<std::shared_ptr<video::VideoSurface>(std::uint32_t, std::shared_ptr<video::VideoSurface>)>;

    // True when the arguments ask for a proxy; the proxy has then run to its end.
    static bool runIfRequested(int argc, char** argv, const Hook& hook = {});

    // What the test hook reads and sets. Main thread.
    const DockProxyArguments& arguments() const { return arguments_; }
    const DockProxyWindows& windows() const { return *windows_; }
    const DragOutTransferCoordinator& dragOut() const { return *dragOut_; }
    // Keyframes asked for and telemetry reports sent to the application, by remote window.
    std::uint64_t keyframeRequests(std::uint32_t windowID) const;
    std::uint64_t telemetryReports(std::uint32_t windowID) const;
    void setSurfaceWrapper(SurfaceWrapper wrapper) { surfaceWrapper_ = std::move(wrapper); }

private:
    DockProxyRunner(DockProxyArguments arguments, std::string windowClass);
    ~DockProxyRunner();
    void start();
    void handleParentControl(const ParentToProxyControl& message);
    // An ending of the application's side or of the parent: no willTerminate.
    void quitProgrammatically();
    // The last step of every ending.
    void finish();
    void hideOthers();
    void showAll();
    std::vector<std::uint32_t> otherApplicationsWindows();
    void showIcon();
    void announceBadge();

    const DockProxyArguments arguments_;
    const std::string windowClass_;
    QImage icon_;
    std::string badge_;
    bool terminatingProgrammatically_ = false;
    SurfaceWrapper surfaceWrapper_;
    std::map<std::uint32_t, std::uint64_t> keyframeRequests_;
    std::map<std::uint32_t, std::uint64_t> telemetryReports_;
    QObject context_;  // receives the work other threads post; goes last
    platform::QtMainExecutor mainThread_{&context_};
    platform::QtTimers timers_{&context_};
    ProxyWindowIdentity windowIdentity_{windowClass_};
    std::unique_ptr<ProxyShortcuts> shortcuts_;
    std::unique_ptr<platform::XConnection> x11_;  // activation as a pager; none without X11
    std::unique_ptr<platform::X11WindowControl> windowControl_;
    std::unique_ptr<ProxyApplicationApi> application_;
    std::set<std::uint32_t> hiddenOthers_;  // minimised by Hide Others
    std::shared_ptr<video::FastVideoRouter> router_;
    std::unique_ptr<IPCProxyInputSink> inputSink_;
    ProxySettingsFile settings_{ProxySettingsFile::defaultPath()};
    std::unique_ptr<DragOutTransferCoordinator> dragOut_;  // outlives the windows' views
    std::unique_ptr<DockProxyWindows> windows_;
    QTimer parentWatch_;
    std::unique_ptr<SignalPipe> signals_;
    DockProxyIPCClient client_;  // first to go: no thread posts afterwards
};

}  // namespace quorvi::app
