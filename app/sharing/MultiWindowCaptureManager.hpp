// The host's one sharing manager: what is shared with the connected client (applications, single
// windows of them, or the whole desktop), one capture engine per shared window, the quality
// settings the store pushes into every engine, the routing of keyframe, congestion and resize
// requests, the pausing of engines a mobile client does not look at, and the window topology the
// client recreates. Lives on the main thread; engines report on their own threads and their
// inset reports hop to the main thread.
#pragma once

#include "app/capture/ScreenCaptureEngineFactory.hpp"
#include "app/sharing/MultiWindowCaptureManagerApi.hpp"
#include "app/sharing/SharedWindowRecords.hpp"
#include "app/sharing/AXWindowLookup.hpp"
#include "app/sharing/LiveDockIconExtractor.hpp"
#include "app/sharing/ShareableWindow.hpp"
#include "app/sharing/SharedWindowViews.hpp"
#include "app/sharing/WindowTopologyBuilder.hpp"
#include "app/platform/ProcessTable.hpp"
#include "app/platform/Screens.hpp"
#include "app/platform/Workspace.hpp"
#include "app/sidechannels/HostAudioScopeApi.hpp"
#include "app/support/CancelToken.hpp"
#include "app/support/Executor.hpp"
#include "app/support/MainTask.hpp"
#include "app/support/SerialQueue.hpp"
#include "app/support/Timers.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvi::app {

class QuorviLogger;

class MultiWindowCaptureManager final : public MultiWindowCaptureManagerApi {
public:
    static constexpr std::uint32_t fullDesktopWindowID = kFullDesktopWindowID;
    static constexpr double kEngineScaleFactor = 2.0;
    // Layers above 0 and below this may be captured as popovers (the dragging layer, at most 400).
    static constexpr std::int32_t maxCapturablePopoverLayer = 400;
    // Keyframe requests for every window re-send the topology at most this often: a client that
    // floods them gets one re-send now and one at the end of the interval, not one per request.
    static constexpr Duration kTopologyResendInterval = std::chrono::milliseconds(250);

    // What the discovery pass reads and acts on (main thread; every service outlives the manager).
    struct DiscoverySources {
        sharing::SharedWindowViews& views;
        platform::Workspace& workspace;  // the installed applications
        platform::ProcessTable& processes;
        platform::Screens& screens;
        platform::WindowControl& control;
        std::int32_t selfPID = 0;
        std::string locale = "en";  // the desktop entries' locale of the UI language
        // Input may be sent to other applications (windows may be moved, raised, restored).
        std::function<bool()> accessibilityTrusted;
        std::vector<std::string> searchPath;  // the $PATH folders
        // Where helper windows' icons and names come from.
        sharing::LiveDockIconExtractor::Sources icons{};
    };

    // Every service outlives the manager.
    struct Dependencies {
        Executor& mainThread;
        Timers& timers;  // on the main thread
        ScreenCaptureEngineFactory& engines;
        HostAudioScopeApi& audio;  // the store's streamer
        // Main thread only: the on-screen stacking order, and the accessibility titles of windows
        // without a usable one.
        platform::WindowServer& windows;
        sharing::AXWindowLookup& accessibility;
        QuorviLogger& logger;
        std::string hostName;  // in the desktop's title
        // Without it a pass has no windows to discover and only re-publishes the kept ones.
        DiscoverySources* discovery = nullptr;
    };
    using StartDone = std::function<void(CaptureStartResult)>;
    // Codes of the "QuorviCapture" errors the manager itself gives a start: no engine could be
    // made; everything was stopped while the start ran (the engine is stopped again).
    static constexpr int kNoEngineError = -1;
    static constexpr int kStoppedMeanwhileError = -2;

    explicit MultiWindowCaptureManager(Dependencies deps);
    ~MultiWindowCaptureManager() override;
    MultiWindowCaptureManager(const MultiWindowCaptureManager&) = delete;
    MultiWindowCaptureManager& operator=(const MultiWindowCaptureManager&) = delete;

    // ---- the store's interface ----
    void setDynamicResolutionEnabled(bool enabled) override;
    void setTargetFPS(std::int64_t fps) override;
    void setNetworkTier(StreamNetworkTier tier) override;
    void setLinkRTTMs(std::uint32_t rttMs) override;
    bool useVirtualDisplayMode() const override { return useVirtualDisplayMode_; }
    void setUseVirtualDisplayMode(bool enabled) override { useVirtualDisplayMode_ = enabled; }
    void setRelocationPaused(bool paused) override { isRelocationPaused_ = paused; }
    void syncAppWindows(bool forcePublish) override;
    void setOnEncodedFrame(EncodedFrameHandler handler) override { onEncodedFrame_ = std::move(handler); }
    void setOnEncodedAudio(EncodedAudioHandler handler) override;
    void setOnTopologyChanged(std::function<void(const std::vector<WindowTopologyItem>&)> handler) override {
        onTopologyChanged_ = std::move(handler);
    }
    void setOnStatus(std::function<void(const std::string&)> handler) override { onStatus_ = std::move(handler); }
    void setOnWindowContentInset(std::function<void(std::uint32_t, double, double)> handler) override {
        onWindowContentInset_ = std::move(handler);
    }
    void setVirtualDisplayManager(VirtualDisplayManagerApi* manager) override { virtualDisplayManager_ = manager; }
    void notifyWindowResized(std::uint32_t windowID) override;
    void requestKeyframe(std::uint32_t windowID) override;
    void notifyWindowLeftClickReleased(std::uint32_t windowID, double relX, double relY, double windowWidth,
                                       double windowHeight) override;
    void setLastInteractedWindowID(std::uint32_t windowID) override { lastInteractedWindowID_ = windowID; }
    std::uint64_t interactionSeq() const override { return interactionSeq_; }
    void setInteractionSeq(std::uint64_t seq) override { interactionSeq_ = seq; }
    void schedulePostInteractionSync() override;
    void onMobileViewportTargetReceived(bool enabled, std::uint32_t targetWindowID) override;
    void setClientQuality(const ClientStreamQualityConfig& quality) override;
    void handleCongestion(std::uint32_t windowID) override;
    void requestAllKeyframes() override;
    void focusAndShareSpecificWindow(const std::string& bundleID, std::uint32_t windowID) override;
    void addSharedApp(const std::string& bundleID) override;
    void stopWindow(std::uint32_t windowID) override;
    void stopAll() override;

    // ---- the sharing commands' constants ----
    // The bundle id that shares the whole desktop.
    static constexpr std::string_view kFullDesktopBundleID = "__quorvi_full_desktop__";
    static constexpr Duration kUnminimizeSettle = std::chrono::milliseconds(160);
    static constexpr Duration kReopenSettle = std::chrono::milliseconds(450);
    static constexpr Duration kLaunchCheckInterval = std::chrono::milliseconds(180);
    static constexpr int kLaunchChecks = 45;
    static constexpr Duration kFocusUnminimizeSettle = std::chrono::milliseconds(150);
    static constexpr Duration kNextWindowSettle = std::chrono::milliseconds(40);
    // The lowest process id of the running instances of `bundleID`.
    std::optional<std::int32_t> runningInstance(const std::string& bundleID);

    // ---- engines and topology ----
    // Makes, wires and starts the engine of `window` (`isNormalWindow` false: a popover or other
    // auxiliary window); `done` runs on the main thread with the start's result. A failed start
    // leaves nothing behind. Not called once the manager is gone.
    void startEngine(const platform::WindowInfo& window, bool isNormalWindow, StartDone done);
    // Builds the topology of `windows`, sends it when `force` or changed, then brings the audio
    // scope in line with what is shared.
    void publishTopology(const std::vector<sharing::ShareableWindow>& windows,
                         const sharing::PidBundleMap& pidToSharedBundle, bool force);
    void applyMobileWindowPauseState();

    // ---- the discovery pass ----
    // Passes run one at a time: a request while one runs is taken up once after it, with force
    // when any of the requests asked for it.
    static constexpr Duration kPollInterval = std::chrono::milliseconds(750);
    static constexpr Duration kSettleDelay = std::chrono::milliseconds(120);
    static constexpr Duration kRelocationSettleDelay = std::chrono::milliseconds(150);
    // Process id → shared bundle id of every process that belongs to a shared application.
    sharing::PidBundleMap resolveSharedPIDToBundleMap();
    // Starts polling unless it runs.
    void ensurePolling();
    // Ends polling and any pending re-syncs after input.
    void stopDiscoveryTasks();
    bool isPolling() const { return pollTask_ != nullptr; }
    bool isPassRunning() const { return passRunning_; }
    // Passes that ran to their end or stopped early, and those that skipped at the fingerprint.
    std::uint64_t completedPasses() const { return completedPasses_; }
    std::uint64_t skippedPasses() const { return skippedPasses_; }

    // ---- state, for the discovery pass, the commands and tests (main thread) ----
    std::set<std::string>& sharedBundleIDs() { return sharedBundleIDs_; }
    std::map<std::string, std::uint32_t>& primaryWindowByBundle() { return primaryWindowByBundle_; }
    std::map<std::uint32_t, SuppressedWindowState>& suppressedWindows() { return suppressedWindows_; }
    std::map<std::uint32_t, MinimizedWindowState>& minimizedWindows() { return minimizedWindows_; }
    const std::map<std::uint32_t, std::unique_ptr<ScreenCaptureEngineApi>>& engines() const { return engines_; }
    std::optional<std::uint32_t> mobileActiveWindowID() const { return mobileActiveWindowID_; }
    bool isSharingFullDesktop() const { return isSharingFullDesktop_; }
    void setSharingFullDesktop(bool sharing, TopologySize size);
    std::map<std::uint32_t, WindowIconState>& windowIconStates() { return windowIconStates_; }
    const std::unordered_map<std::uint32_t, platform::Point>& windowContentInsets() const {
        return windowContentInsets_;
    }
    const std::unordered_map<std::uint32_t, TopologySize>& windowCroppedSizes() const { return windowCroppedSizes_; }
    std::vector<sharing::ShareableWindow>& lastAppWindows() { return lastAppWindows_; }
    std::vector<std::int64_t>& lastCGWindowSignature() { return lastCGWindowSignature_; }
    std::set<std::uint32_t>& knownOpenAXWindowIDs() { return knownOpenAXWindowIDs_; }
    std::set<std::uint32_t>& knownStandardAXWindowIDs() { return knownStandardAXWindowIDs_; }
    std::set<std::uint32_t>& knownOffSpaceCGWindowIDs() { return knownOffSpaceCGWindowIDs_; }
    std::map<std::string, std::uint64_t>& contentClickSeqByBundle() { return contentClickSeqByBundle_; }
    const std::vector<WindowTopologyItem>& lastTopology() const { return lastTopology_; }
    VirtualDisplayManagerApi* virtualDisplayManager() const { return virtualDisplayManager_; }
    bool isRelocationPaused() const { return isRelocationPaused_; }
    std::uint32_t lastInteractedWindowID() const { return lastInteractedWindowID_; }
    bool dynamicResolutionEnabled() const { return dynamicResolutionEnabled_; }
    std::int64_t targetFPS() const { return targetFPS_; }
    StreamNetworkTier networkTier() const { return networkTier_; }
    std::uint32_t linkRTTMs() const { return linkRTTMs_; }
    const ClientStreamQualityConfig& clientQuality() const { return clientQuality_; }

private:
    void forEachEngine(const std::function<void(std::uint32_t, ScreenCaptureEngineApi&)>& fn);
    ScreenCaptureEngineApi* engineFor(std::uint32_t windowID);
    void handleContentInset(std::uint32_t windowID, platform::Rect content);
    void sendTopology();
    // Re-sends the last topology, less the windows the client stopped since.
    void resendTopology();
    TopologyWindow classify(const sharing::ShareableWindow& window, const sharing::PidBundleMap& pidToSharedBundle);
    void warn(const std::string& text);
    // Stops the engines off the main thread and lets them go there.
    void retire(std::vector<std::unique_ptr<ScreenCaptureEngineApi>> engines);
    void info(const std::string& text);

    // The sharing commands, each a task on the main thread.
    TaskContext commandContext() const;
    MainTask runShare(TaskContext ctx, std::string bundleID, std::uint32_t windowID);
    MainTask runFullDesktopSharing(TaskContext ctx);
    MainTask runStopDesktop(TaskContext ctx);
    MainTask runStopWindow(TaskContext ctx, std::uint32_t windowID);
    // The entry of the installed application `bundleID`, looked up by id alone.
    std::optional<platform::DesktopEntry> installedEntry(const std::string& bundleID);
    // P owns an on-screen layer-0 window, not a desktop element.
    bool ownsOnScreenWindow(std::int32_t pid);
    bool accessibilityTrusted() const {
        return deps_.discovery && deps_.discovery->accessibilityTrusted && deps_.discovery->accessibilityTrusted();
    }
    platform::Workspace* workspace() const { return deps_.discovery ? &deps_.discovery->workspace : nullptr; }
    // Takes the engine of `windowID` out of `engines`; null when none.
    std::unique_ptr<ScreenCaptureEngineApi> takeEngine(std::uint32_t windowID);
    void forgetWindowGeometry(std::uint32_t windowID);

    // The discovery pass and the tasks that run it.
    MainTask runDiscoveryPass(TaskContext ctx, bool forcePublish);
    MainTask runPolling(TaskContext ctx);
    MainTask runPostInteractionSyncs(TaskContext ctx);
    TaskContext taskContext(const CancelToken& token) const;
    void finishPass();
    struct PassSnapshots;
    PassSnapshots takeSnapshots(const sharing::PidBundleMap& pids);
    bool rescueAndSurface(PassSnapshots& snaps);
    bool iconRetryDue() const;
    // The icons of the candidates that are helper windows, asked for when due.
    void refreshHelperWindowIcons(const std::vector<sharing::ShareableWindow>& windows,
                                  const sharing::PidBundleMap& pidToSharedBundle);
    // Moves the shared applications' windows onto the virtual display; whether any moved.
    bool relocateToVirtualDisplay(const std::vector<sharing::ShareableWindow>& content,
                                  const sharing::PidBundleMap& pids);
    std::vector<sharing::ShareableWindow> discoveryCandidates(const std::vector<sharing::ShareableWindow>& content,
                                                               const PassSnapshots& snaps, bool offScreen,
                                                               const sharing::PidBundleMap& pids);
    void choosePrimaryWindows(const std::vector<sharing::ShareableWindow>& candidates,
                              const sharing::PidBundleMap& pids);

    Dependencies deps_;

    // The fields, in the order the rest of the sharing code knows them.
    std::set<std::string> sharedBundleIDs_;
    std::map<std::string, std::uint32_t> primaryWindowByBundle_;
    std::map<std::uint32_t, SuppressedWindowState> suppressedWindows_;
    std::map<std::uint32_t, MinimizedWindowState> minimizedWindows_;
    std::map<std::uint32_t, std::unique_ptr<ScreenCaptureEngineApi>> engines_;
    std::optional<std::uint32_t> mobileActiveWindowID_;
    bool isSharingFullDesktop_ = false;
    TopologySize fullDesktopSize_{1920, 1080};
    std::map<std::uint32_t, WindowIconState> windowIconStates_;
    std::unordered_map<std::uint32_t, platform::Point> windowContentInsets_;
    std::unordered_map<std::uint32_t, TopologySize> windowCroppedSizes_;
    std::vector<sharing::ShareableWindow> lastAppWindows_;
    std::vector<std::int64_t> lastCGWindowSignature_;
    std::set<std::uint32_t> knownOpenAXWindowIDs_;
    std::set<std::uint32_t> knownStandardAXWindowIDs_;
    std::set<std::uint32_t> knownOffSpaceCGWindowIDs_;
    std::uint64_t interactionSeq_ = 0;
    std::map<std::string, std::uint64_t> contentClickSeqByBundle_;
    std::vector<WindowTopologyItem> lastTopology_;
    EncodedFrameHandler onEncodedFrame_;
    // Set on the main thread, read on the audio queue.
    struct AudioSlot {
        std::mutex mutex;
        EncodedAudioHandler handler;
    };
    std::shared_ptr<AudioSlot> onEncodedAudio_;
    std::function<void(const std::vector<WindowTopologyItem>&)> onTopologyChanged_;
    std::function<void(const std::string&)> onStatus_;
    std::function<void(std::uint32_t, double, double)> onWindowContentInset_;
    VirtualDisplayManagerApi* virtualDisplayManager_ = nullptr;
    bool useVirtualDisplayMode_ = false;
    bool isRelocationPaused_ = false;
    std::uint32_t lastInteractedWindowID_ = 0;
    bool dynamicResolutionEnabled_ = true;
    std::int64_t targetFPS_ = 45;
    StreamNetworkTier networkTier_ = StreamNetworkTier::lan;
    std::uint32_t linkRTTMs_ = 0;
    ClientStreamQualityConfig clientQuality_;

    // Counts `stopAll`s: a start that began before the last one finds its engine unwanted.
    std::uint64_t stopAllCount_ = 0;
    std::optional<SteadyTime> lastResendAt_;
    bool resendDeferred_ = false;
    TimerHandle resendTimer_;

    // The discovery tasks: polling, the re-syncs after input, and the serialised passes.
    std::unique_ptr<CancelSource> pollTask_;
    std::unique_ptr<CancelSource> interactionSyncTask_;
    bool passRunning_ = false;
    bool passRequested_ = false;
    bool passRequestedForce_ = false;
    std::vector<std::function<void()>> passIdleWaiters_;
    std::uint64_t completedPasses_ = 0;
    std::uint64_t skippedPasses_ = 0;

    // Whether the manager still exists, for work that comes back to it from other threads.
    std::shared_ptr<MultiWindowCaptureManager*> self_;
    // Where engine starts are waited for, off the main thread.
    SerialQueue startWaits_{"sharing.start"};
    // Where the commands wait for the engines they stop and for the desktop's start, apart from
    // the window starts.
    SerialQueue commandWaits_{"sharing.commands"};
};

}  // namespace quorvi::app
