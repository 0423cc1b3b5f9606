// The client's application actions on an X11 desktop: a new window through the entry's
// "new-window" action (else its command line), shared once it shows; closing a window through the
// window manager, leaving full screen first; quitting by SIGTERM or SIGKILL through a pidfd.
//
// A client names a process by its id and an application by its id; both come from a list the
// client was shown, so neither is trusted as it stands: a process is acted on only while it is
// still the listed one (same id and start time, the same application id), never when it is this
// process, runs our executable or owns the desktop; a window is closed only when it belongs to a
// listed application or is shared now.
#pragma once

#include "app/platform/linux/PidFd.hpp"
#include "app/sharing/AXWindowLookup.hpp"
#include "app/sharing/HostAppActions.hpp"
#include "app/sharing/ListedApplications.hpp"
#include "app/support/MainTask.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace quorvi::app {

class MultiWindowCaptureManagerApi;
class MobileViewportCoordinatorApi;
class QuorviLogger;

namespace platform {
class ProcessTable;
class Workspace;
}  // namespace platform

class X11HostAppActions final : public HostAppActions {
public:
    // The application ids that are never quit: the desktop's and the full-desktop entry's.
    static constexpr const char* kFileManagerBundleID = "com.apple.finder";
    static constexpr const char* kFullDesktopBundleID = "__quorvi_full_desktop__";

    static constexpr auto kRaiseSettle = std::chrono::milliseconds(60);
    static constexpr auto kNewWindowPoll = std::chrono::milliseconds(120);
    static constexpr int kNewWindowPolls = 30;
    static constexpr auto kLeaveFullScreenSettle = std::chrono::milliseconds(450);
    static constexpr auto kQuitPoll = std::chrono::milliseconds(150);
    static constexpr int kQuitPolls = 16;

    // Every service outlives the actions; all run on the main thread.
    struct Dependencies {
        Executor& mainThread;
        Timers& timers;
        platform::Workspace& workspace;
        platform::WindowServer& windows;
        sharing::AXWindowLookup& accessibility;
        platform::ProcessTable& processes;
        MultiWindowCaptureManagerApi& captureManager;
        MobileViewportCoordinatorApi& zoomCoordinator;
        QuorviLogger& logger;
        // What the last list shown to the client held (the list's catalog is made after the
        // actions it forwards to, hence a function).
        std::function<const ListedApplications&()> listed;
        // The windows shared now (the current topology).
        std::function<std::set<std::uint32_t>()> sharedWindows;
        std::int32_t selfPID = 0;
    };

    explicit X11HostAppActions(Dependencies deps);
    ~X11HostAppActions() override;
    X11HostAppActions(const X11HostAppActions&) = delete;
    X11HostAppActions& operator=(const X11HostAppActions&) = delete;

    void openNewWindow(const std::string& bundleID, std::int32_t pid) override;
    void closeWindowSafely(std::uint32_t windowID, std::int32_t fallbackPID) override;
    void quitApplication(const std::string& bundleID, std::int32_t pid, bool force) override;

    // Launches the entry's "new-window" action; false when the application has no entry with one,
    // or it could not start.
    bool triggerNewWindowMenu(const std::string& bundleID);

private:
    struct Running {
        std::int32_t pid = 0;
        std::string bundleID;
    };
    // By process id when above 0 (and running), else the first process of the application.
    std::optional<Running> findApplication(const std::string& bundleID, std::int32_t pid);
    // The window numbers of every process of the application.
    std::set<std::uint32_t> applicationWindows(const std::string& bundleID);
    // The first new window of the application worth sharing: a dialog or one with window
    // buttons, else a normal window of at least 460 x 360 points.
    std::uint32_t newWindow(const std::string& bundleID, const std::set<std::uint32_t>& before);
    bool ownsDesktopWindow(std::int32_t pid);
    // Why the process's executable keeps it from being quit (ours, or one we cannot read).
    std::optional<std::string> executableRefusal(std::int32_t pid);
    void restoreMobileTarget();
    void warn(const std::string& message);
    TaskContext context() const;

    MainTask runOpenNewWindow(TaskContext ctx, std::string bundleID, Running app);
    MainTask runClose(TaskContext ctx, sharing::AXWindowLookup::Element element);
    MainTask runQuit(TaskContext ctx, platform::PidFd process);

    Dependencies deps_;
    std::shared_ptr<X11HostAppActions*> self_;
};

}  // namespace quorvi::app
