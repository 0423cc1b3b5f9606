/*
 * Holds the running capture engines by window number, passes quality, pause and keyframe requests
 * on to them, and sends the client the list of shared windows. Settings are stored as well as
 * forwarded, so an engine made later begins with the current ones. An engine joins the map once
 * its start has succeeded; the waiting for starts, and the stopping of engines given to retire,
 * happen on the startWaits_ queue. Publishing classifies the windows, builds the list and sends it
 * when it changed or when forced, while a re-send repeats the list kept from the last publish.
 */
#include "app/sharing/MultiWindowCaptureManager.hpp"

#include "app/l10n/L10n.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/sharing/HiddenWindowTracker.hpp"
#include "app/sharing/WindowClassification.hpp"
#include "app/support/MainTask.hpp"

#include <algorithm>

namespace quorvi::app {
namespace {

constexpr std::string_view kCategory = "CAPTURE";

// Clamps a side to what 16 bits can hold: 70000 becomes 65535, where a plain cast would wrap it to
// 4464, and -5 becomes 0.
std::uint16_t headerSide(int side) { return static_cast<std::uint16_t>(std::clamp(side, 0, 0xFFFF)); }

// The engine start of `startEngine`, waited for off the main thread.
// The task's context is its parameter, where the coroutine's promise takes it.
MainTask runEngineStart([[maybe_unused]] TaskContext ctx, SerialQueue& waits,
                        std::unique_ptr<ScreenCaptureEngineApi> engine, std::future<CaptureStartResult> started,
                        std::function<void(std::unique_ptr<ScreenCaptureEngineApi>, CaptureStartResult)> finish) {
    // The lambda may refer to `started` because by-value parameters live in the coroutine's frame
    // across the suspension; the engine is kept alive there in the same way until `finish` takes
    // it.
    CaptureStartResult result = co_await onQueue(waits, [&started] { return started.get(); });
    finish(std::move(engine), std::move(result));
}

}  // namespace

MultiWindowCaptureManager::MultiWindowCaptureManager(Dependencies deps)
    : deps_(std::move(deps)),
      onEncodedAudio_(std::make_shared<AudioSlot>()),
      self_(std::make_shared<MultiWindowCaptureManager*>(this)) {
    // The streamer's packets leave through whatever handler is set when they arrive; the
    // forwarder holds only the handler's slot, so a packet after the manager is gone is dropped.
    std::weak_ptr<AudioSlot> weakSlot = onEncodedAudio_;
    deps_.audio.setOnEncodedAudio([weakSlot](EncodedAudioPacket packet) {
        const auto slot = weakSlot.lock();
        if (!slot) return;
        // The lock is held through the handler call, so setOnEncodedAudio on another thread waits
        // until a running handler has returned.
        std::lock_guard lock(slot->mutex);
        if (slot->handler) {
            slot->handler(packet.codec, packet.flags, packet.channels, packet.sampleRate, packet.timestampUS,
                          packet.data);
        }
    });
}

MultiWindowCaptureManager::~MultiWindowCaptureManager() {
    // Goes first so that every weak copy of self_ has expired before the engines are destroyed; a
    // content inset still queued for the main thread then finds no manager and does nothing.
    self_.reset();
    deps_.audio.setOnEncodedAudio(nullptr);
    // Engines stop in their destructors.
    engines_.clear();
}

void MultiWindowCaptureManager::setOnEncodedAudio(EncodedAudioHandler handler) {
    std::lock_guard lock(onEncodedAudio_->mutex);
    onEncodedAudio_->handler = std::move(handler);
}

void MultiWindowCaptureManager::info(const std::string& text) { deps_.logger.info(kCategory, text); }
void MultiWindowCaptureManager::warn(const std::string& text) { deps_.logger.warn(kCategory, text); }

// Iterates over engines_ itself, so `fn` must not add or remove engines.
void MultiWindowCaptureManager::forEachEngine(const std::function<void(std::uint32_t, ScreenCaptureEngineApi&)>& fn) {
    for (auto& [id, engine] : engines_) fn(id, *engine);
}

ScreenCaptureEngineApi* MultiWindowCaptureManager::engineFor(std::uint32_t windowID) {
    // Zero stands for no particular window. Null lets the caller choose: requestKeyframe and
    // handleCongestion then turn to all engines, notifyWindowResized does nothing.
    if (windowID == 0) return nullptr;
    const auto it = engines_.find(windowID);
    return it == engines_.end() ? nullptr : it->second.get();
}

// ---- quality ----

void MultiWindowCaptureManager::setDynamicResolutionEnabled(bool enabled) {
    dynamicResolutionEnabled_ = enabled;
    forEachEngine([&](std::uint32_t, ScreenCaptureEngineApi& e) { e.setDynamicResolutionEnabled(enabled); });
}

void MultiWindowCaptureManager::setTargetFPS(std::int64_t fps) {
    // Stored as given: new engines derive their own rate from it.
    targetFPS_ = fps;
    // Running engines get a rate from 20 to 60: a request for 120 reaches them as 60, one for 5 as
    // 20.
    const std::int64_t clamped = std::clamp<std::int64_t>(fps, 20, 60);
    forEachEngine([&](std::uint32_t, ScreenCaptureEngineApi& e) { e.setTargetFPS(clamped); });
}

void MultiWindowCaptureManager::setNetworkTier(StreamNetworkTier tier) {
    if (tier == networkTier_) return;
    networkTier_ = tier;
    // Engines take the tier and the round-trip time in one call, so each of the two setters sends
    // the other's stored value along. The audio streamer is told of the tier alone.
    forEachEngine([&](std::uint32_t, ScreenCaptureEngineApi& e) { e.setNetworkTier(networkTier_, linkRTTMs_); });
    deps_.audio.setNetworkTier(networkTier_);
}

void MultiWindowCaptureManager::setLinkRTTMs(std::uint32_t rttMs) {
    if (rttMs == linkRTTMs_) return;
    linkRTTMs_ = rttMs;
    forEachEngine([&](std::uint32_t, ScreenCaptureEngineApi& e) { e.setNetworkTier(networkTier_, linkRTTMs_); });
}

void MultiWindowCaptureManager::setClientQuality(const ClientStreamQualityConfig& quality) {
    if (quality == clientQuality_) return;
    clientQuality_ = quality;
    forEachEngine([&](std::uint32_t, ScreenCaptureEngineApi& e) { e.setClientQuality(clientQuality_); });
}

// ---- routing ----

void MultiWindowCaptureManager::requestAllKeyframes() {
    forEachEngine([](std::uint32_t, ScreenCaptureEngineApi& e) { e.requestKeyframe(); });
    // Keyframes are asked for on every call, but the window list is repeated at most once per
    // kTopologyResendInterval. While a deferred re-send is pending, further calls add nothing,
    // since that one will cover them.
    if (lastTopology_.empty() || resendDeferred_) return;
    const SteadyTime now = deps_.timers.now();
    if (!lastResendAt_ || now - *lastResendAt_ >= kTopologyResendInterval) {
        lastResendAt_ = now;
        resendTopology();
        return;
    }
    resendDeferred_ = true;
    // Waits for just the rest of the interval: if the last re-send was 30% of it ago, the timer
    // runs for the remaining 70%. The list is read when the timer fires, so a change made
    // meanwhile is included, and a list emptied meanwhile is not sent.
    resendTimer_ = deps_.timers.after(kTopologyResendInterval - (now - *lastResendAt_), [this] {
        resendDeferred_ = false;
        lastResendAt_ = deps_.timers.now();
        if (!lastTopology_.empty()) resendTopology();
    });
}

void MultiWindowCaptureManager::resendTopology() {
    // The kept list may name a window the client stopped since: it must not come back through
    // the re-send (it would be shown, and take input, again).
    if (!suppressedWindows_.empty()) {
        // Trims the stored list itself, so the next publishTopology compares its result with what
        // the client was last sent. If no window is left, no message goes out.
        std::erase_if(lastTopology_, [&](const WindowTopologyItem& item) {
            return suppressedWindows_.contains(item.window_id);
        });
        if (lastTopology_.empty()) return;
    }
    sendTopology();
}

void MultiWindowCaptureManager::requestKeyframe(std::uint32_t windowID) {
    if (auto* engine = engineFor(windowID)) {
        engine->requestKeyframe();
        return;
    }
    // A number without an engine widens the request to every engine, and with it comes the
    // rate-limited re-send of the window list.
    requestAllKeyframes();
}

void MultiWindowCaptureManager::handleCongestion(std::uint32_t windowID) {
    if (auto* engine = engineFor(windowID)) {
        engine->handleCongestion();
        return;
    }
    forEachEngine([](std::uint32_t, ScreenCaptureEngineApi& e) { e.handleCongestion(); });
}

void MultiWindowCaptureManager::notifyWindowResized(std::uint32_t windowID) {
    if (auto* engine = engineFor(windowID)) engine->checkWindowSizeNow();
}

// ---- mobile pause ----

void MultiWindowCaptureManager::onMobileViewportTargetReceived(bool enabled, std::uint32_t target) {
    // A nonzero target becomes the focused window, and repeating the same one changes nothing. A
    // zero target acts only in the two cases below; otherwise the present focus stays.
    if (target != 0) {
        if (mobileActiveWindowID_ == target) return;
        mobileActiveWindowID_ = target;
        applyMobileWindowPauseState();
        return;
    }
    if (enabled && engines_.empty()) {
        // An unset focus differs from a focus of 0: unset pauses nothing, whereas 0 means no
        // window is chosen yet and makes normal windows started later begin paused.
        if (mobileActiveWindowID_ == 0u) return;
        mobileActiveWindowID_ = 0;
        applyMobileWindowPauseState();
        return;
    }
    if (isSharingFullDesktop_ && (!mobileActiveWindowID_ || *mobileActiveWindowID_ == 0)) {
        // With the full desktop shared and no window chosen, the desktop takes the focus, so its
        // stream is not held back by a focus of 0.
        mobileActiveWindowID_ = fullDesktopWindowID;
        applyMobileWindowPauseState();
    }
}

void MultiWindowCaptureManager::applyMobileWindowPauseState() {
    if (!mobileActiveWindowID_) {
        forEachEngine([](std::uint32_t, ScreenCaptureEngineApi& e) { e.setStreamPaused(false); });
        return;
    }
    const std::uint32_t active = *mobileActiveWindowID_;
    std::size_t paused = 0;
    forEachEngine([&](std::uint32_t id, ScreenCaptureEngineApi& e) {
        // Floating popovers keep running whatever has the focus. With engines 5 and 7 and popover
        // 9, a focus of 7 pauses 5 alone, and a focus of 0 pauses both 5 and 7.
        const bool pause = !e.isFloatingPopover() && (active == 0 || active != id);
        if (pause) ++paused;
        e.setStreamPaused(pause);
    });
    info("mobile_focus active_win=" + std::to_string(active) + " total_engines=" + std::to_string(engines_.size()) +
         " paused=" + std::to_string(paused));
}

// ---- engines ----

void MultiWindowCaptureManager::startEngine(const platform::WindowInfo& window, bool isNormalWindow, StartDone done) {
    auto engine = deps_.engines.makeEngine();
    if (!engine) {
        if (done) done(std::unexpected(CaptureStartError{"QuorviCapture", kNoEngineError}));
        return;
    }
    // The stored settings are applied before startCapture, because the setters above reach just
    // the engines already in the map and would miss this one until its start has finished.
    engine->setDynamicResolutionEnabled(dynamicResolutionEnabled_);
    engine->setNetworkTier(networkTier_, linkRTTMs_);
    engine->setClientQuality(clientQuality_);
    // The frame handler as it is now; without one this engine's frames go nowhere.
    if (onEncodedFrame_) {
        engine->setOnEncodedFrame([handler = onEncodedFrame_](EncodedFrame f) {
            handler(static_cast<std::uint8_t>(f.codec), f.keyframe ? 1 : 0, f.windowID, f.timeMicros,
                    headerSide(f.advertisedWidth), headerSide(f.advertisedHeight), f.data);
        });
    }
    std::weak_ptr<MultiWindowCaptureManager*> weak = self_;
    Executor* main = &deps_.mainThread;
    engine->setOnContentInsetDetected([weak, main](std::uint32_t windowID, platform::Rect content) {
        if (weak.expired()) return;
        // The check before posting merely saves a useless task. The one inside the task decides,
        // as the manager may have been destroyed while the task was queued.
        main->post([weak, windowID, content] {
            if (const auto self = weak.lock()) (*self)->handleContentInset(windowID, content);
        });
    });
    auto started = engine->startCapture(window, targetFPS_, kEngineScaleFactor, !isNormalWindow);
    TaskContext ctx;
    ctx.executor = &deps_.mainThread;
    // The finishing callback below uses `this` directly, so the task needs this test to tell
    // whether the manager still exists.
    ctx.ownerAlive = [weak] { return !weak.expired(); };
    // Copied because `window` is the caller's reference and may be gone by the time the start
    // finishes.
    const std::uint32_t id = window.id;
    runEngineStart(ctx, startWaits_, std::move(engine), std::move(started),
                   [this, id, isNormalWindow, generation = stopAllCount_, done = std::move(done)](
                       std::unique_ptr<ScreenCaptureEngineApi> e, CaptureStartResult result) {
                       // A changed stopAllCount_ means everything was stopped while this engine
                       // was starting: begun at 3 and finished at 4, it is retired instead of
                       // entering the map, and the caller gets an error. A start that failed by
                       // itself keeps its own error.
                       if (result && generation != stopAllCount_) {
                           std::vector<std::unique_ptr<ScreenCaptureEngineApi>> unwanted;
                           unwanted.push_back(std::move(e));
                           retire(std::move(unwanted));
                           result = std::unexpected(CaptureStartError{"QuorviCapture", kStoppedMeanwhileError});
                       }
                       if (result) {
                           auto& slot = engines_[id];
                           if (slot) {
                               // Callers start only windows without an engine; one there is let go.
                               std::vector<std::unique_ptr<ScreenCaptureEngineApi>> replaced;
                               replaced.push_back(std::move(slot));
                               retire(std::move(replaced));
                           }
                           slot = std::move(e);
                           // Applies the current focus to the newcomer at once, since
                           // applyMobileWindowPauseState runs just when the focus changes. With
                           // window 7 focused, a normal window 9 begins paused; other kinds of
                           // window are left running.
                           if (mobileActiveWindowID_ && isNormalWindow) {
                               const std::uint32_t active = *mobileActiveWindowID_;
                               slot->setStreamPaused(active == 0 || active != id);
                           }
                       }
                       // Called after the engine is in the map, so `done` can already reach it by
                       // its window number.
                       if (done) done(std::move(result));
                   });
}

void MultiWindowCaptureManager::handleContentInset(std::uint32_t windowID, platform::Rect content) {
    // The inset and size are stored before publishing because publishTopology hands these maps to
    // the list builder. Publishing is forced, so the client gets the list even if it compares
    // equal to the last one.
    windowContentInsets_[windowID] = platform::Point{content.x, content.y};
    windowCroppedSizes_[windowID] = TopologySize{content.width, content.height};
    if (onWindowContentInset_) onWindowContentInset_(windowID, content.x, content.y);
    if (!lastAppWindows_.empty()) publishTopology(lastAppWindows_, {}, true);
}

// ---- topology ----

void MultiWindowCaptureManager::setSharingFullDesktop(bool sharing, TopologySize size) {
    isSharingFullDesktop_ = sharing;
    // The old size stays when sharing ends; publishTopology reads it only while the desktop is
    // shared.
    if (sharing) fullDesktopSize_ = size;
}

TopologyWindow MultiWindowCaptureManager::classify(const sharing::ShareableWindow& w,
                                                   const sharing::PidBundleMap& pidToSharedBundle) {
    TopologyWindow t;
    t.id = w.windowID();
    t.frame = w.frame();
    t.normal = sharing::isNormalAppWindow(w, knownStandardAXWindowIDs_, knownOffSpaceCGWindowIDs_);
    // The application key is the shared bundle the window resolves to, else its owner's own bundle
    // id, else empty.
    auto key = sharing::resolvedSharedBundleID(w, pidToSharedBundle, sharedBundleIDs_);
    if (!key && w.owner) key = w.owner->bundleIdentifier;
    t.appKey = key.value_or(std::string());
    const std::string appName = w.owner ? w.owner->applicationName : std::string("App");
    const auto icon = windowIconStates_.find(t.id);
    std::optional<std::string> dockTitle;
    if (icon != windowIconStates_.end()) {
        dockTitle = icon->second.dockTitle;
        t.iconB64 = icon->second.iconB64;
    }
    // The accessibility title is looked up only for a window whose own and Dock titles are blank.
    std::optional<std::string> accessibilityTitle;
    if (w.owner && sharing::trimmedTitle(w.title()).empty() && sharing::trimmedTitle(dockTitle.value_or("")).empty()) {
        if (const auto element = deps_.accessibility.find(w.owner->pid, t.id, w.frame())) {
            accessibilityTitle = sharing::AXWindowLookup::title(*element);
        }
    }
    t.title = sharing::resolveOriginalTitle(w, appName, dockTitle, accessibilityTitle, L10n::t("device.remote_window"));
    return t;
}

void MultiWindowCaptureManager::publishTopology(const std::vector<sharing::ShareableWindow>& windows,
                                                const sharing::PidBundleMap& pidToSharedBundle, bool force) {
    std::vector<TopologyWindow> classified;
    classified.reserve(windows.size());
    for (const auto& w : windows) {
        // A window the client stopped stays out until its return rules let it back in.
        if (suppressedWindows_.contains(w.windowID())) continue;
        classified.push_back(classify(w, pidToSharedBundle));
    }
    TopologyContext context;
    // These are pointers to the manager's own maps, not copies, so the context is meant for use
    // within this call.
    context.primaryWindowByBundle = &primaryWindowByBundle_;
    context.contentInsets = &windowContentInsets_;
    context.croppedSizes = &windowCroppedSizes_;
    context.lastInteractedWindowID = lastInteractedWindowID_;
    if (isSharingFullDesktop_) {
        context.desktopSize = fullDesktopSize_;
        context.desktopTitle = L10n::f("device.remote_desktop_title", deps_.hostName);
    }
    // Passed as a function so that the on-screen windows are read when the builder asks for their
    // order, not beforehand.
    const auto ranks = [this] {
        const auto onScreen = deps_.windows.snapshot(
            {.onScreenOnly = true, .excludeDesktopElements = true, .onlyWindow = std::nullopt});
        WindowRankTable table;
        for (const auto& [id, rank] : sharing::currentNormalWindowZOrder(onScreen)) table.emplace(id, rank);
        return table;
    };
    auto items = buildWindowTopology(classified, context, ranks);
    // A record the bridge cannot encode would lose the whole list on the way out.
    std::string dropped;
    // Filtering comes before the comparison and the store, so lastTopology_ holds encodable
    // records only and a re-send needs no second check. The predicate also gathers the dropped
    // numbers for the log, such as "12,40".
    std::erase_if(items, [&](const WindowTopologyItem& item) {
        if (isEncodableTopologyItem(item)) return false;
        if (!dropped.empty()) dropped += ',';
        dropped += std::to_string(item.window_id);
        return true;
    });
    if (!dropped.empty()) warn("topology_drop_non_finite windows=" + dropped);
    if (force || items != lastTopology_) {
        lastTopology_ = std::move(items);
        sendTopology();
    }
    // Runs even when the list is unchanged and was not sent, because the audio scope depends on
    // the shared bundles and the desktop flag, not on the list.
    deps_.audio.updateScope(isSharingFullDesktop_, sharedBundleIDs_);
}

void MultiWindowCaptureManager::sendTopology() {
    if (onTopologyChanged_) onTopologyChanged_(lastTopology_);
}

void MultiWindowCaptureManager::retire(std::vector<std::unique_ptr<ScreenCaptureEngineApi>> engines) {
    if (engines.empty()) return;
    // Shared ownership lets the queued task hold the engines, since a lambda capturing the unique
    // pointers directly could not be copied.
    auto held = std::make_shared<std::vector<std::unique_ptr<ScreenCaptureEngineApi>>>(std::move(engines));
    startWaits_.async([held] {
        // Waiting here keeps the caller from blocking on a stop. Engines are stopped one after
        // another, then destroyed on this queue by the explicit clear rather than wherever the
        // last reference to the holder happens to be dropped.
        for (auto& engine : *held) engine->stopCapture().wait();
        held->clear();
    });
}

}  // namespace quorvi::app
