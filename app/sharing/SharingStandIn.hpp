// The host's window sharing until window discovery exists: real capture engines over the X
// windows of the applications a client opens, with a plain topology, each call also written to the
// call log (as the recording stand-in writes it).
//
// An application is shared by its app id: every managed, layer-0 window of that id gets an engine;
// its frontmost window when first seen is its primary (kind 0), the others hang under it (kind 1).
// The full desktop is one engine over the primary monitor, window id 0x7FFFFF00. Every 0.5 s while
// anything is shared the window list is read again: new windows get engines, gone ones lose theirs,
// new sizes reach their engines, and a changed topology is published.
//
// Main thread only, except the frames, which go out on each engine's capture queue.
#pragma once

#include "app/capture/ScreenCaptureEngine.hpp"
#include "app/platform/Screens.hpp"
#include "app/platform/WindowControl.hpp"
#include "app/platform/WindowServer.hpp"
#include "app/sharing/MultiWindowCaptureManagerApi.hpp"
#include "app/sidechannels/audio/HostAudioStreamer.hpp"
#include "app/support/Timers.hpp"
#include "app/testing/fakes/FakeNeighbours.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvi::app {

// One engine with what it captures through (its own source and window list).
class SharingEngineSlot {
public:
    virtual ~SharingEngineSlot() = default;
    virtual ScreenCaptureEngine& engine() = 0;
};

// What a test or the dump sees of one engine.
struct SharingEngineSnapshot {
    std::uint32_t windowID = 0;
    std::string appID;  // empty for the full desktop
    CaptureEngineState state;
};

class SharingStandIn final : public MultiWindowCaptureManagerApi {
public:
    static constexpr const char* kFullDesktopID = "__quorvi_full_desktop__";
    static constexpr Duration kSizeSnapshotInterval = std::chrono::milliseconds(500);
    static constexpr double kScaleFactor = 2.0;
    // Each engine holds a connection, a capture thread and encoders: an application that opens
    // window after window gets this many shared, the rest left out until others close.
    static constexpr std::size_t kMaxWindowEngines = 16;

    struct Services {
        CallLog& log;
        Timers& timers;  // on the main thread
        platform::WindowServer& windows;  // used on the main thread only
        platform::WindowControl& control;
        const platform::Screens& screens;
        std::function<std::unique_ptr<SharingEngineSlot>()> makeEngine;
        std::string hostName;
    };
    explicit SharingStandIn(Services services);
    ~SharingStandIn() override;
    SharingStandIn(const SharingStandIn&) = delete;
    SharingStandIn& operator=(const SharingStandIn&) = delete;

    // Engines over X11 on `display` ($DISPLAY when empty), encoding with libavcodec.
    static std::function<std::unique_ptr<SharingEngineSlot>()> x11Engines(std::string display = {});

    void setDynamicResolutionEnabled(bool enabled) override;
    void setTargetFPS(std::int64_t fps) override;
    void setNetworkTier(StreamNetworkTier tier) override;
    void setLinkRTTMs(std::uint32_t rttMs) override;
    bool useVirtualDisplayMode() const override { return recorder_.useVirtualDisplayMode(); }
    void setUseVirtualDisplayMode(bool enabled) override { recorder_.setUseVirtualDisplayMode(enabled); }
    void setRelocationPaused(bool paused) override { recorder_.setRelocationPaused(paused); }
    void syncAppWindows(bool forcePublish) override;
    void setOnEncodedFrame(EncodedFrameHandler handler) override;
    void setOnEncodedAudio(EncodedAudioHandler handler) override;
    // The host's audio, driven as sharing goes: its scope after every publication and pass, the
    // network tier, its stop with everything else; its packets go out through the audio handler.
    void setAudioStreamer(HostAudioStreamer* streamer);
    void setOnTopologyChanged(std::function<void(const std::vector<WindowTopologyItem>&)> handler) override {
        onTopologyChanged_ = std::move(handler);
    }
    void setOnStatus(std::function<void(const std::string&)> handler) override { onStatus_ = std::move(handler); }
    void setOnWindowContentInset(std::function<void(std::uint32_t, double, double)> handler) override {
        onWindowContentInset_ = std::move(handler);
    }
    void setVirtualDisplayManager(VirtualDisplayManagerApi* manager) override {
        recorder_.setVirtualDisplayManager(manager);
    }
    void notifyWindowResized(std::uint32_t windowID) override;
    void requestKeyframe(std::uint32_t windowID) override;
    void notifyWindowLeftClickReleased(std::uint32_t windowID, double relX, double relY, double windowWidth,
                                       double windowHeight) override {
        recorder_.notifyWindowLeftClickReleased(windowID, relX, relY, windowWidth, windowHeight);
    }
    void setLastInteractedWindowID(std::uint32_t windowID) override { recorder_.setLastInteractedWindowID(windowID); }
    std::uint64_t interactionSeq() const override { return recorder_.interactionSeq(); }
    void setInteractionSeq(std::uint64_t seq) override { recorder_.setInteractionSeq(seq); }
    void schedulePostInteractionSync() override;
    void onMobileViewportTargetReceived(bool enabled, std::uint32_t targetWindowID) override {
        recorder_.onMobileViewportTargetReceived(enabled, targetWindowID);
    }
    void setClientQuality(const ClientStreamQualityConfig& quality) override;
    void handleCongestion(std::uint32_t windowID) override;
    void requestAllKeyframes() override;
    void focusAndShareSpecificWindow(const std::string& bundleID, std::uint32_t windowID) override;
    void addSharedApp(const std::string& bundleID) override;
    void stopWindow(std::uint32_t windowID) override;
    void stopAll() override;

    // Every engine, by window id.
    std::vector<SharingEngineSnapshot> engines();
    const std::vector<WindowTopologyItem>& lastTopology() const { return lastTopology_; }
    // While held, the window's frames are encoded but not sent (0: whichever engine starts next);
    // released, the next one sent is a keyframe.
    void holdFrames(std::uint32_t windowID, bool held);

private:
    struct Shared {
        std::unique_ptr<SharingEngineSlot> slot;
        std::string appID;
        double width = 0;
        double height = 0;
    };

    // One pass over the window list (see above); publishes when something changed or `force`.
    void sync(bool force);
    void startWindowEngine(const platform::WindowInfo& window, const std::string& appID);
    void startFullDesktop();
    void stopEngine(std::uint32_t windowID);
    void publish(const std::vector<platform::WindowInfo>& windows, bool force);
    // The windows a shared application shows: managed, layer 0, viewable, front to back.
    std::vector<platform::WindowInfo> shareableWindows();
    void scheduleSnapshot();
    void forEngine(std::uint32_t windowID, const std::function<void(ScreenCaptureEngine&)>& fn);
    void forward(EncodedFrame frame);
    void status(const std::string& text);

    Services services_;
    FakeMultiWindowCaptureManager recorder_;
    EncodedFrameHandler onEncodedFrame_;
    // Set on the main thread, called on the audio queue.
    std::mutex audioHandlerMutex_;
    EncodedAudioHandler onEncodedAudio_;
    HostAudioStreamer* audio_ = nullptr;
    std::function<void(const std::vector<WindowTopologyItem>&)> onTopologyChanged_;
    std::function<void(const std::string&)> onStatus_;
    std::function<void(std::uint32_t, double, double)> onWindowContentInset_;

    bool dynamicResolution_ = true;
    std::int64_t targetFPS_ = 45;
    StreamNetworkTier tier_ = StreamNetworkTier::lan;
    std::uint32_t rttMs_ = 0;
    ClientStreamQualityConfig quality_;

    std::set<std::string> sharedApps_;
    // Windows shared on their own (focus-and-share), and windows of shared apps stopped by hand.
    std::set<std::uint32_t> singleWindows_;
    std::set<std::uint32_t> stoppedWindows_;
    std::map<std::string, std::uint32_t> primaryByApp_;
    bool fullDesktop_ = false;
    bool overLimitReported_ = false;
    platform::Rect desktopBounds_;
    std::map<std::uint32_t, Shared> engines_;
    std::vector<WindowTopologyItem> lastTopology_;
    TimerHandle snapshotTimer_;

    // Any thread: the windows whose frames are held, and whether the next engine started is.
    std::mutex heldMutex_;
    std::set<std::uint32_t> held_;
    std::set<std::uint32_t> awaitingKeyframe_;
    bool holdNext_ = false;
};

}  // namespace quorvi::app
