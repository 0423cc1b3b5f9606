/*
 * Streams the chosen windows, and the whole desktop if asked, with one capture engine each, and
 * reports the list of what is shown. Requests to share or stop a window change the wanted sets and
 * then call sync(), which starts and stops engines to match the windows on screen, calls publish()
 * for the window list and audio scope, and keeps a timer going while an engine is left. Stream
 * settings are stored as well as passed to running engines, so engines started later begin with
 * them. Encoded frames leave through forward(), which shares the hold sets with holdFrames() under
 * heldMutex_; engines_ and the wanted sets are used without a lock.
 */
#include "app/sharing/SharingStandIn.hpp"

#include "app/capture/LibavEncoderContext.hpp"
#include "app/l10n/L10n.hpp"
#include "app/platform/linux/X11ScreenCaptureSource.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "app/platform/linux/XConnection.hpp"

#include <algorithm>
#include <cmath>

namespace quorvi::app {
namespace {

using platform::WindowInfo;

// An engine over X11: its own connection and window list (used on the engine's queues), its own
// capture source; the encoder factory is shared.
class X11EngineSlot final : public SharingEngineSlot {
public:
    X11EngineSlot(std::unique_ptr<platform::XConnection> conn, const std::string& display,
                  EncoderContextFactory& factory)
        : conn_(std::move(conn)), windows_(*conn_), source_(display), engine_(source_, windows_, factory) {}
    ScreenCaptureEngine& engine() override { return engine_; }

private:
    // Members are built in this order: windows_ needs the open connection, and engine_ is given
    // source_ and windows_, so moving one of them below its user would hand over an object not
    // built yet.
    std::unique_ptr<platform::XConnection> conn_;
    platform::X11WindowServer windows_;
    platform::X11ScreenCaptureSource source_;
    ScreenCaptureEngine engine_;  // last: gone first
};

// A plain cast would wrap: 70000 would become 4464, where the clamp gives 65535. A negative side
// becomes 0.
std::uint16_t headerSide(int side) { return static_cast<std::uint16_t>(std::clamp(side, 0, 0xFFFF)); }

}  // namespace

std::function<std::unique_ptr<SharingEngineSlot>()> SharingStandIn::x11Engines(std::string display) {
    // The returned function owns the factory, while each slot gets only a reference, so the
    // function has to outlive the slots it makes.
    auto factory = std::make_shared<LibavEncoderFactory>();
    return [factory, display]() -> std::unique_ptr<SharingEngineSlot> {
        auto conn = platform::XConnection::open(display);
        if (!conn) return nullptr;
        return std::make_unique<X11EngineSlot>(std::move(conn), display, *factory);
    };
}

SharingStandIn::SharingStandIn(Services services) : services_(std::move(services)), recorder_(services_.log) {}

SharingStandIn::~SharingStandIn() {
    snapshotTimer_.cancel();
    // The engines are ended here, while the mutex, hold sets and frame handler that forward() uses
    // still exist; left to member destruction, that would depend on the declaration order.
    engines_.clear();
}

void SharingStandIn::setOnEncodedFrame(EncodedFrameHandler handler) {
    // Set once, before any engine starts (the store's wiring).
    onEncodedFrame_ = std::move(handler);
}

void SharingStandIn::setDynamicResolutionEnabled(bool enabled) {
    recorder_.setDynamicResolutionEnabled(enabled);
    dynamicResolution_ = enabled;
    for (auto& [id, shared] : engines_) shared.slot->engine().setDynamicResolutionEnabled(enabled);
}

void SharingStandIn::setTargetFPS(std::int64_t fps) {
    recorder_.setTargetFPS(fps);
    targetFPS_ = fps;
    for (auto& [id, shared] : engines_) shared.slot->engine().setTargetFPS(fps);
}

void SharingStandIn::setOnEncodedAudio(EncodedAudioHandler handler) {
    // The packet callback set in setAudioStreamer() holds the same mutex during the handler's
    // call, so replacing the handler waits for a call in progress.
    std::lock_guard lock(audioHandlerMutex_);
    onEncodedAudio_ = std::move(handler);
}

void SharingStandIn::setAudioStreamer(HostAudioStreamer* streamer) {
    audio_ = streamer;
    if (audio_ == nullptr) return;
    audio_->setOnEncodedAudio([this](EncodedAudioPacket packet) {
        std::lock_guard lock(audioHandlerMutex_);
        if (onEncodedAudio_) {
            onEncodedAudio_(packet.codec, packet.flags, packet.channels, packet.sampleRate, packet.timestampUS,
                            packet.data);
        }
    });
    audio_->setNetworkTier(tier_);
}

void SharingStandIn::setNetworkTier(StreamNetworkTier tier) {
    recorder_.setNetworkTier(tier);
    if (audio_ != nullptr) audio_->setNetworkTier(tier);
    tier_ = tier;
    for (auto& [id, shared] : engines_) shared.slot->engine().setNetworkTier(tier_, rttMs_);
}

void SharingStandIn::setLinkRTTMs(std::uint32_t rttMs) {
    recorder_.setLinkRTTMs(rttMs);
    rttMs_ = rttMs;
    // Engines take the tier and the round-trip time in one call, so this setter and
    // setNetworkTier() both send the stored pair.
    for (auto& [id, shared] : engines_) shared.slot->engine().setNetworkTier(tier_, rttMs_);
}

void SharingStandIn::setClientQuality(const ClientStreamQualityConfig& quality) {
    recorder_.setClientQuality(quality);
    quality_ = quality;
    for (auto& [id, shared] : engines_) shared.slot->engine().setClientQuality(quality);
}

void SharingStandIn::forEngine(std::uint32_t windowID, const std::function<void(ScreenCaptureEngine&)>& fn) {
    // 0, or a window without an engine: every engine.
    if (const auto it = engines_.find(windowID); windowID != 0 && it != engines_.end()) {
        fn(it->second.slot->engine());
        return;
    }
    for (auto& [id, shared] : engines_) fn(shared.slot->engine());
}

void SharingStandIn::requestKeyframe(std::uint32_t windowID) {
    recorder_.requestKeyframe(windowID);
    forEngine(windowID, [](ScreenCaptureEngine& e) { e.requestKeyframe(); });
}

void SharingStandIn::handleCongestion(std::uint32_t windowID) {
    recorder_.handleCongestion(windowID);
    forEngine(windowID, [](ScreenCaptureEngine& e) { e.handleCongestion(); });
}

void SharingStandIn::requestAllKeyframes() {
    recorder_.requestAllKeyframes();
    for (auto& [id, shared] : engines_) shared.slot->engine().requestKeyframe();
    // A client that asks for every picture again may have lost the windows too.
    if (!lastTopology_.empty() && onTopologyChanged_) onTopologyChanged_(lastTopology_);
}

void SharingStandIn::notifyWindowResized(std::uint32_t windowID) {
    recorder_.notifyWindowResized(windowID);
    if (const auto it = engines_.find(windowID); it != engines_.end()) it->second.slot->engine().checkWindowSizeNow();
}

void SharingStandIn::schedulePostInteractionSync() {
    recorder_.schedulePostInteractionSync();
    // The regular pass comes within half a second.
}

void SharingStandIn::syncAppWindows(bool forcePublish) {
    recorder_.syncAppWindows(forcePublish);
    sync(forcePublish);
}

void SharingStandIn::addSharedApp(const std::string& bundleID) {
    recorder_.addSharedApp(bundleID);
    if (bundleID == kFullDesktopID) {
        startFullDesktop();
        return;
    }
    // An empty entry in sharedApps_ would match each window whose appId is empty, so it is
    // refused.
    if (bundleID.empty()) return;
    // stoppedWindows_ stays as it is, so a window stopped earlier remains out even when its
    // application is added again.
    sharedApps_.insert(bundleID);
    sync(true);
}

void SharingStandIn::focusAndShareSpecificWindow(const std::string& bundleID, std::uint32_t windowID) {
    recorder_.focusAndShareSpecificWindow(bundleID, windowID);
    if (bundleID == kFullDesktopID) {
        startFullDesktop();
        return;
    }
    std::optional<WindowInfo> target;
    for (const WindowInfo& w : shareableWindows())
        if (w.appId == bundleID && (windowID == 0 || w.id == windowID)) {
            target = w;
            break;  // front to back: the frontmost for 0
        }
    if (!target) {
        status("no window of " + bundleID + " to share");
        return;
    }
    services_.control.activate(target->id);
    // sync() passes over stopped windows before it looks at the single ones, so the id has to
    // leave this set or the request would not bring the window back.
    stoppedWindows_.erase(target->id);
    singleWindows_.insert(target->id);
    sync(true);
}

void SharingStandIn::stopWindow(std::uint32_t windowID) {
    recorder_.stopWindow(windowID);
    if (windowID == ScreenCaptureEngine::desktopWindowID) {
        fullDesktop_ = false;
    } else {
        singleWindows_.erase(windowID);
        // Without this entry the next sync() would start the window again if its application is
        // shared.
        stoppedWindows_.insert(windowID);
    }
    stopEngine(windowID);
    // With nothing left the empty list goes out once, like any other change.
    sync(!engines_.empty());
}

void SharingStandIn::stopAll() {
    recorder_.stopAll();
    sharedApps_.clear();
    singleWindows_.clear();
    stoppedWindows_.clear();
    primaryByApp_.clear();
    // Cleared before publish(), which would otherwise list the desktop again. The empty list goes
    // out only if the last one was not empty.
    fullDesktop_ = false;
    snapshotTimer_.cancel();
    engines_.clear();
    publish({}, false);
    if (audio_ != nullptr) audio_->stop();
}

void SharingStandIn::startFullDesktop() {
    if (fullDesktop_) return;
    const auto screens = services_.screens.activeScreens();
    if (screens.empty()) {
        status("no display to share");
        return;
    }
    const auto main = std::find_if(screens.begin(), screens.end(), [](const auto& s) { return s.main; });
    const platform::ScreenInfo& screen = main != screens.end() ? *main : screens.front();
    // Made before any state changes: on failure fullDesktop_ stays false, and a later request can
    // try again instead of returning at the top.
    auto slot = services_.makeEngine();
    if (!slot) {
        status("the desktop could not be captured");
        return;
    }
    desktopBounds_ = platform::Rect{screen.x, screen.y, screen.width, screen.height};
    // Has to be set before the sync() at the end, which stops the desktop engine when the flag is
    // false.
    fullDesktop_ = true;
    const std::uint32_t id = ScreenCaptureEngine::desktopWindowID;
    Shared& shared = engines_[id];
    shared.slot = std::move(slot);
    shared.width = screen.width;
    shared.height = screen.height;
    ScreenCaptureEngine& engine = shared.slot->engine();
    engine.setOnEncodedFrame([this](EncodedFrame frame) { forward(std::move(frame)); });
    engine.setDynamicResolutionEnabled(dynamicResolution_);
    engine.setNetworkTier(tier_, rttMs_);
    engine.setClientQuality(quality_);
    {
        // A hold asked for before the window id was known, by holdFrames(0, true), falls on the
        // next engine started. It is entered before the capture starts, so the first frame is held
        // already.
        std::lock_guard lock(heldMutex_);
        if (holdNext_) {
            held_.insert(id);
            holdNext_ = false;
        }
    }
    (void)engine.startDesktopCapture(desktopBounds_, id, targetFPS_, kScaleFactor, true);
    sync(true);
}

void SharingStandIn::startWindowEngine(const WindowInfo& window, const std::string& appID) {
    auto slot = services_.makeEngine();
    if (!slot) {
        status("window " + std::to_string(window.id) + " could not be captured");
        return;
    }
    Shared& shared = engines_[window.id];
    shared.slot = std::move(slot);
    shared.appID = appID;
    shared.width = window.bounds.width;
    shared.height = window.bounds.height;
    ScreenCaptureEngine& engine = shared.slot->engine();
    // Handler and settings go in before startCapture(), so the first frames already use them and
    // have somewhere to go.
    engine.setOnEncodedFrame([this](EncodedFrame frame) { forward(std::move(frame)); });
    engine.setDynamicResolutionEnabled(dynamicResolution_);
    engine.setNetworkTier(tier_, rttMs_);
    engine.setClientQuality(quality_);
    {
        std::lock_guard lock(heldMutex_);
        if (holdNext_) {
            held_.insert(window.id);
            holdNext_ = false;
        }
    }
    (void)engine.startCapture(window, targetFPS_, kScaleFactor, false);
}

void SharingStandIn::stopEngine(std::uint32_t windowID) {
    const auto it = engines_.find(windowID);
    if (it == engines_.end()) return;
    // The engine's end drains its queues: no frame of it goes out afterwards.
    engines_.erase(it);
    // Locked only after the erase: forward() takes the same mutex for frames still draining, and
    // waiting for them with the lock held could deadlock. Clearing afterwards also keeps a hold in
    // force until the engine is gone, and lets a later engine with that id start without it.
    std::lock_guard lock(heldMutex_);
    held_.erase(windowID);
    awaitingKeyframe_.erase(windowID);
}

std::vector<WindowInfo> SharingStandIn::shareableWindows() {
    std::vector<WindowInfo> out;
    for (WindowInfo& w : services_.windows.snapshot({.onScreenOnly = true, .excludeDesktopElements = true, .onlyWindow = std::nullopt}))
        if (w.managed && w.layer == 0 && !w.minimised && w.bounds.width > 0 && w.bounds.height > 0)
            out.push_back(std::move(w));
    return out;
}

// Works in a fixed order: choose the windows, apply the limit, stop engines, start or resize the
// rest, publish. Stopping before starting keeps the number of window engines within
// kMaxWindowEngines throughout.
void SharingStandIn::sync(bool force) {
    std::vector<WindowInfo> kept;
    if (!sharedApps_.empty() || !singleWindows_.empty()) {
        for (const WindowInfo& w : shareableWindows()) {
            if (stoppedWindows_.contains(w.id)) continue;
            if (!sharedApps_.contains(w.appId) && !singleWindows_.contains(w.id)) continue;
            kept.push_back(w);
        }
    }
    // Windows that stream already keep their place; new ones fill what is left of the limit.
    if (kept.size() > kMaxWindowEngines) {
        std::vector<WindowInfo> ranked = kept;
        // Both halves stay front to back. With a limit of 2 and windows A, B, C of which B and C
        // stream, the ranking is B, C, A: A waits although it is in front.
        std::stable_partition(ranked.begin(), ranked.end(),
                              [&](const WindowInfo& w) { return engines_.contains(w.id); });
        std::set<std::uint32_t> allowed;
        for (std::size_t i = 0; i < kMaxWindowEngines; ++i) allowed.insert(ranked[i].id);
        // Front to back still.
        std::erase_if(kept, [&](const WindowInfo& w) { return !allowed.contains(w.id); });
        if (!overLimitReported_) status("only " + std::to_string(kMaxWindowEngines) + " windows are shared at once");
        overLimitReported_ = true;
    } else {
        overLimitReported_ = false;
    }
    std::set<std::uint32_t> present;
    for (const WindowInfo& w : kept) present.insert(w.id);
    // Gone windows lose their engines (and a closed window's id is never shared again).
    for (auto it = engines_.begin(); it != engines_.end();) {
        const std::uint32_t id = it->first;
        if (id != ScreenCaptureEngine::desktopWindowID && !present.contains(id)) {
            // Stepped on first, because stopEngine() erases the entry the iterator stands on.
            ++it;
            stopEngine(id);
            // shareableWindows() leaves out minimised windows, so one of them counts as gone here
            // and a single request for it has to be made again.
            singleWindows_.erase(id);
        } else {
            ++it;
        }
    }
    if (!fullDesktop_) stopEngine(ScreenCaptureEngine::desktopWindowID);
    for (const WindowInfo& w : kept) {
        const auto it = engines_.find(w.id);
        if (it == engines_.end()) {
            startWindowEngine(w, w.appId);
            continue;
        }
        Shared& shared = it->second;
        // The stored size is the one last passed on, so the engine hears of each change once.
        if (shared.width != w.bounds.width || shared.height != w.bounds.height) {
            shared.width = w.bounds.width;
            shared.height = w.bounds.height;
            shared.slot->engine().updateWindowLogicalSize(w.bounds.width, w.bounds.height);
            shared.slot->engine().checkWindowSizeNow();
        }
    }
    publish(kept, force);
    // The timer goes on only while an engine is left. A sync() that comes from a request leaves a
    // pending timer alone, so requests do not put off the regular pass.
    if (engines_.empty()) {
        snapshotTimer_.cancel();
    } else if (!snapshotTimer_.pending()) {
        scheduleSnapshot();
    }
}

void SharingStandIn::scheduleSnapshot() {
    snapshotTimer_ = services_.timers.after(kSizeSnapshotInterval, [this] {
        // The handle is let go before sync(), which must find no timer pending in order to set the
        // next one.
        snapshotTimer_.detach();
        sync(false);
    });
}

void SharingStandIn::publish(const std::vector<WindowInfo>& windows, bool force) {
    std::vector<WindowTopologyItem> items;
    // The primary of each app: the one recorded while it is shown, else its frontmost now.
    std::map<std::string, const WindowInfo*> primary;
    // A recorded primary keeps its role while shown: if 7 is recorded and 9 comes to the front, 7
    // stays; once 7 is gone, the loop below picks 9. Parent ids therefore do not change with the
    // stacking.
    for (const WindowInfo& w : windows) {
        const auto recorded = primaryByApp_.find(w.appId);
        if (recorded != primaryByApp_.end() && recorded->second == w.id) primary[w.appId] = &w;
    }
    for (const WindowInfo& w : windows)
        if (!primary.contains(w.appId)) primary[w.appId] = &w;  // front to back: the frontmost
    primaryByApp_.clear();
    for (const auto& [app, w] : primary) primaryByApp_[app] = w->id;
    for (const WindowInfo& w : windows) {
        const WindowInfo& p = *primary[w.appId];
        WindowTopologyItem item;
        item.window_id = w.id;
        item.width = static_cast<float>(w.bounds.width);
        item.height = static_cast<float>(w.bounds.height);
        item.title = w.title.empty() ? (w.appId.empty() ? std::string("App") : w.appId) : w.title;
        if (p.id != w.id) {
            item.kind = 1;
            item.parent_window_id = p.id;
            // Offset from the primary's corner: a primary at 100, 50 and a window at 130, 90 give
            // 30, 40. It is negative for a window further left or up.
            item.rel_x = static_cast<float>(w.bounds.x - p.bounds.x);
            item.rel_y = static_cast<float>(w.bounds.y - p.bounds.y);
        }
        items.push_back(std::move(item));
    }
    if (fullDesktop_) {
        WindowTopologyItem desktop;
        desktop.window_id = ScreenCaptureEngine::desktopWindowID;
        desktop.width = static_cast<float>(desktopBounds_.width);
        desktop.height = static_cast<float>(desktopBounds_.height);
        desktop.title = L10n::f("device.remote_desktop_title", services_.hostName);
        items.push_back(std::move(desktop));
    }
    // Ordering by id takes the stacking out of the comparison below, so bringing a window to the
    // front does not by itself send the list again.
    std::sort(items.begin(), items.end(),
              [](const WindowTopologyItem& a, const WindowTopologyItem& b) { return a.window_id < b.window_id; });
    if (force || items != lastTopology_) {
        lastTopology_ = std::move(items);
        if (onTopologyChanged_) onTopologyChanged_(lastTopology_);
    }
    if (audio_ != nullptr) {
        // A copy, so the applications of singly shared windows join the audio scope without
        // becoming shared. The scope is sent on each call, changed or not.
        std::set<std::string> bundles = sharedApps_;
        for (const WindowInfo& w : windows) {
            if (!w.appId.empty()) bundles.insert(w.appId);
        }
        audio_->updateScope(fullDesktop_, std::move(bundles));
    }
}

void SharingStandIn::holdFrames(std::uint32_t windowID, bool held) {
    std::optional<std::uint32_t> nudge;
    {
        std::lock_guard lock(heldMutex_);
        if (windowID == 0) {
            holdNext_ = held;
            return;
        }
        if (held) {
            held_.insert(windowID);
            awaitingKeyframe_.erase(windowID);
        } else if (held_.erase(windowID)) {
            // Until the keyframe asked for comes, what was encoded meanwhile stays here too.
            awaitingKeyframe_.insert(windowID);
            nudge = windowID;
        }
    }
    // Asked for after the lock is released, because a frame the engine delivers goes through
    // forward(), which takes the same mutex. Releasing a window that was not held asks for
    // nothing.
    if (nudge)
        if (const auto it = engines_.find(*nudge); it != engines_.end()) it->second.slot->engine().requestKeyframe();
}

void SharingStandIn::forward(EncodedFrame frame) {
    {
        std::lock_guard lock(heldMutex_);
        if (held_.contains(frame.windowID)) return;
        if (awaitingKeyframe_.contains(frame.windowID)) {
            // A frame that is not a keyframe builds on earlier ones the receiver did not get, so
            // it could not be decoded properly; the first keyframe ends the wait.
            if (!frame.keyframe) return;
            awaitingKeyframe_.erase(frame.windowID);
        }
    }
    // Outside the lock, so a slow handler does not hold up holdFrames() or the frames of other
    // engines.
    if (!onEncodedFrame_) return;
    onEncodedFrame_(static_cast<std::uint8_t>(frame.codec), frame.keyframe ? 1 : 0, frame.windowID, frame.timeMicros,
                    headerSide(frame.advertisedWidth), headerSide(frame.advertisedHeight), frame.data);
}

std::vector<SharingEngineSnapshot> SharingStandIn::engines() {
    std::vector<SharingEngineSnapshot> out;
    for (auto& [id, shared] : engines_)
        out.push_back(SharingEngineSnapshot{id, shared.appID, shared.slot->engine().state()});
    return out;
}

void SharingStandIn::status(const std::string& text) {
    if (onStatus_) onStatus_(text);
}

}  // namespace quorvi::app
