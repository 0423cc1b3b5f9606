/*
 * Turns captured pictures of one window or display into encoded frames, with the work split over
 * two serial queues. The control queue runs starts and stops one after another and enters the
 * capture queue for each change of state; pictures, timers and posted setters run on the capture
 * queue. A picture passes the drop tests, the popover steps and the crop, is kept as the last
 * picture and then encoded; idle refreshes and keyframe requests encode that kept picture again. A
 * changed size or codec replaces the encoder and reconfigures the running source.
 */
#include "app/capture/ScreenCaptureEngine.hpp"

#include "app/capture/InputMethodWindows.hpp"
#include "app/support/QueueTimers.hpp"

#include <algorithm>
#include <cmath>

namespace quorvi::app {

namespace {

using platform::CaptureConfig;
using platform::Picture;
using platform::PixelFormat;

// A window layer above this marks a floating popover as a native menu.
constexpr std::int32_t kNativeMenuLayer = 99;

// A rate of zero or less counts as 1, which avoids a division by zero and gives an interval of one
// second; 50 frames a second give 20 ms.
Duration frameInterval(std::int64_t fps) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / static_cast<double>(std::max<std::int64_t>(fps, 1))));
}

}  // namespace

ScreenCaptureEngine::ScreenCaptureEngine(platform::ScreenCaptureSource& source, platform::WindowServer& windows,
                                         EncoderContextFactory& factory, Timers* timers, int encoderThreads,
                                         double hostScale)
    : source_(source),
      windows_(windows),
      ownTimers_(timers ? nullptr : std::make_unique<QueueTimers>(captureQueue_)),
      timers_(timers ? timers : ownTimers_.get()),
      hostScale_(std::max(hostScale, 1.0)),
      encoder_(factory, encoderThreads),
      tuner_(*timers_, tunerLink_) {
    // Units leave on the capture queue, where the header fields are written: no lock needed.
    encoder_.setOnEncodedFrame([this](EncodedFrame frame) {
        if (frame.keyframe) ++keyframeCount_;
        if (onEncodedFrame_) onEncodedFrame_(std::move(frame));
    });
}

ScreenCaptureEngine::~ScreenCaptureEngine() {
    // After any start still queued.
    controlQueue_.sync([this] { stopNow(); });
}

// The sink is swapped on the queue that calls it, and the call waits for the swap, so no frame is
// being delivered through the old sink while it is replaced.
void ScreenCaptureEngine::setOnEncodedFrame(FrameSink sink) {
    captureQueue_.sync([&] { onEncodedFrame_ = std::move(sink); });
}

void ScreenCaptureEngine::setOnContentInsetDetected(InsetSink sink) {
    captureQueue_.sync([&] { onContentInsetDetected_ = std::move(sink); });
}

void ScreenCaptureEngine::post(std::function<void()> work) { captureQueue_.async(std::move(work)); }

// ---- start and stop (control queue) ----

std::future<CaptureStartResult> ScreenCaptureEngine::startCapture(const platform::WindowInfo& window, std::int64_t fps,
                                                                  double scaleFactor,
                                                                  std::optional<bool> treatAsFloatingPopover) {
    StartRequest request;
    request.windowID = window.id;
    request.bounds = window.bounds;
    request.fps = fps;
    request.scaleFactor = scaleFactor;
    // An explicit choice wins over the layer. A native menu must also be a popover: layer 101 with
    // an explicit false is captured as an ordinary window.
    request.popover = treatAsFloatingPopover.value_or(window.layer > 0);
    request.nativeMenu = request.popover && window.layer > kNativeMenuLayer;
    // Stored on the caller's thread before the start is queued, so isFloatingPopover() already
    // answers for this start while an earlier one may still be running.
    startedAsPopover_.store(request.popover, std::memory_order_relaxed);
    return queueStart(std::move(request));
}

std::future<CaptureStartResult> ScreenCaptureEngine::startDesktopCapture(const platform::Rect& display,
                                                                         std::uint32_t windowID, std::int64_t fps,
                                                                         double scaleFactor, bool excludeInputHUDs) {
    StartRequest request;
    request.desktop = true;
    request.windowID = windowID;
    request.bounds = display;
    request.fps = fps;
    request.scaleFactor = scaleFactor;
    request.excludeInputHUDs = excludeInputHUDs;
    startedAsPopover_.store(false, std::memory_order_relaxed);
    return queueStart(std::move(request));
}

std::future<CaptureStartResult> ScreenCaptureEngine::queueStart(StartRequest request) {
    // Shared, so that the queued closure stays copyable although a promise can only be moved.
    auto promise = std::make_shared<std::promise<CaptureStartResult>>();
    auto future = promise->get_future();
    controlQueue_.async([this, promise, request = std::move(request)] {
        // Each start first clears away whatever ran before. This happens on the control queue
        // because stopNow() waits for the capture queue and would block itself if it ran there.
        stopNow();
        CaptureStartResult result;
        captureQueue_.sync([&] { result = startOnQueue(request); });
        promise->set_value(std::move(result));
    });
    return future;
}

std::future<void> ScreenCaptureEngine::stopCapture() {
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    controlQueue_.async([this, promise] {
        stopNow();
        promise->set_value();
    });
    return future;
}

// Off the capture queue: the source's stop waits for a picture being handled there.
void ScreenCaptureEngine::stopNow() {
    bool wasStreaming = false;
    // First of three steps. With the configuration gone and the flag down, size changes and
    // screenshot timers that run before the source has stopped return early. The cleanup comes
    // last because pictures may still arrive until stop() returns, and one of them would fill the
    // last picture again.
    captureQueue_.sync([&] {
        config_.reset();
        wasStreaming = streaming_;
        streaming_ = false;
    });
    if (wasStreaming) source_.stop();
    captureQueue_.sync([this] { cleanUpOnQueue(); });
}

void ScreenCaptureEngine::cleanUpOnQueue() {
    // A new number disowns screenshot callbacks that carry the old one. The pause flag is left
    // alone, so a paused engine is still paused after the next start.
    ++generation_;
    idleRefine_.cancel();
    popoverCheck_.cancel();
    screenshotFallback_.cancel();
    tuner_.stop();
    lastPicture_ = Picture{};
    hasLastPicture_ = false;
    lastIsCrop_ = false;
    cropBuffer_ = Picture{};
    encoder_.invalidateAllEncoders();
}

CaptureStartResult ScreenCaptureEngine::startOnQueue(const StartRequest& r) {
    targetWindowID_ = r.windowID;
    isDisplayCapture_ = r.desktop;
    isFloatingPopover_ = !r.desktop && r.popover;
    isNativeMenuPopover_ = isFloatingPopover_ && r.nativeMenu;
    // True means the margin search is over. Native menus begin that way because they are captured
    // without alpha and have no margin to find.
    hasDetectedAlphaTrim_ = isNativeMenuPopover_;
    pixelCropRect_.reset();
    cropBuffer_ = Picture{};
    lastPicture_ = Picture{};
    hasLastPicture_ = false;
    lastIsCrop_ = false;
    encodedFrameCount_ = 0;
    keyframeCount_ = 0;
    resizeDropBudget_ = 0;
    // The requested scale is held between 1 and the screen's own: a request for 2 on a screen of
    // scale 1 gives 1.
    captureScaleFactor_ = std::max(1.0, std::min(r.scaleFactor, hostScale_));
    tuner_.setFloatingPopover(isFloatingPopover_);
    tuner_.setCaptureScaleFactor(captureScaleFactor_);
    tuner_.setTargetFPS(r.fps);

    // A window is streamed at the size of what its capture shows, never more than the screen.
    const platform::Extent shown = r.desktop ? platform::Extent{r.bounds.width, r.bounds.height}
                                             : source_.capturedWindowSize({r.bounds.width, r.bounds.height});
    lastTrackedWidth_ = shown.width;
    lastTrackedHeight_ = shown.height;
    setAdvertisedSize(shown.width, shown.height);
    encoder_.setTargetWindowID(targetWindowID_);
    forceNextKeyframe_ = true;
    const StreamInputs& in = tuner_.inputs();
    const EncodeSize size = effectiveEncodeDimensions(in, shown.width, shown.height);
    // Popover pictures are compared with this size after a resize to tell new ones from those
    // still in the old size.
    expectedCaptureWidth_ = size.width;
    expectedCaptureHeight_ = size.height;
    tuner_.beginRelaySlowStartIfNeeded();
    // The encoder is made before the source starts, because encodeCaptured() drops pictures that
    // find no encoder. A failure here leaves the configuration empty and the source untouched.
    if (auto made = encoder_.activateEncoder(size.width, size.height, false, tuner_.inputs()); !made)
        return std::unexpected(CaptureStartError{VideoEncoderError::domain, made.error().code});

    CaptureConfig config;
    config.window = r.desktop ? 0 : r.windowID;
    if (r.desktop) config.area = r.bounds;
    // Only ordinary popovers need the alpha channel, for the visibility test and the margin
    // search; windows, displays and native menus are taken as opaque I420.
    const bool bgra = isFloatingPopover_ && !isNativeMenuPopover_;
    config.format = bgra ? PixelFormat::bgra : PixelFormat::i420;
    config.opaque = !bgra;
    config.width = size.width;
    config.height = size.height;
    config.minInterval = frameInterval(effectiveTargetFPS(tuner_.inputs(), tuner_.inputs().baseFPS));
    // The window list is read on this queue only. An unreachable server gives an empty list:
    // nothing is left out.
    if (r.excludeInputHUDs)
        config.excludedWindows = inputMethodWindowIDs(windows_.snapshot(
            platform::SnapshotOptions{.onScreenOnly = true, .excludeDesktopElements = false, .onlyWindow = std::nullopt}));
    // Kept before the source starts. If that start fails the configuration stays set while the
    // streaming flag stays false, so code that needs a running source has to test the flag too.
    config_ = config;

    if (!source_.start(config, captureQueue_, [this](Picture p) { encodeCaptured(std::move(p), false); },
                       [](platform::CaptureError) {
                           // The manager notices a window that is gone and stops the engine.
                       }))
        return std::unexpected(CaptureStartError{"QuorviCapture", -1});
    streaming_ = true;
    // Taken after the source has started, so the fallback timer below carries the number of this
    // run.
    ++generation_;
    const std::uint64_t generation = generation_;
    screenshotFallback_ = timers_->after(firstScreenshotDelay, [this, generation] { screenshotFallback(generation, true); });
    return {};
}

// ---- the frame path (capture queue) ----

void ScreenCaptureEngine::encodeCaptured(Picture picture, bool ignoreIdleStatus) {
    // The pause test comes before anything is changed: a picture dropped here neither uses up the
    // forced keyframe nor counts as the first frame.
    if (paused_ || picture.data.empty() || !encoder_.hasEncoder()) return;
    // An idle picture is worth encoding only while a keyframe is owed. Screenshots pass true,
    // since they must go out whatever their idle flag says.
    if (!ignoreIdleStatus && !forceNextKeyframe_ && picture.idle) return;
    // Must come before the crop: the first visible picture may set the crop rectangle and replace
    // the encoder, and that same picture is then cropped to fit.
    if (isFloatingPopover_ && !popoverSteps(picture)) return;
    // A rectangle that does not lie inside the picture makes the crop fail, and the whole picture
    // is encoded instead.
    const bool cropped = pixelCropRect_ && cropBGRA(picture, *pixelCropRect_, cropBuffer_);
    // The picture this one replaces (or, cropped, this one itself) goes back to the source, whose
    // next picture may use its memory.
    if (cropped) {
        source_.recycle(std::move(picture));
    } else {
        source_.recycle(std::move(lastPicture_));
        lastPicture_ = std::move(picture);
    }
    // Set before encode() below, because lastPicture() uses it to choose between the crop buffer
    // and the whole picture.
    lastIsCrop_ = cropped;
    hasLastPicture_ = true;
    const std::uint64_t n = encodedFrameCount_++;
    const bool keyframe = forceNextKeyframe_;
    forceNextKeyframe_ = false;
    encoder_.encode(lastPicture(), keyframe, tuner_.inputs());
    if (isFloatingPopover_) {
        if (n == 0) {
            // Popovers get no idle refresh. If no second picture has come 75 ms after the first,
            // that one is sent again as a keyframe; repeats do not raise the count, so 1 still
            // means a single picture.
            popoverCheck_ = timers_->after(popoverKeyframeCheck, [this] {
                if (encodedFrameCount_ == 1) requestKeyframeOnQueue();
            });
        }
        return;
    }
    idleRefine_ = timers_->after(idleRefreshDelay, [this] { idleRefresh(); });
}

// A picture again, a little later: one more pass of the encoder over a still screen.
void ScreenCaptureEngine::idleRefresh() {
    if (paused_ || !hasLastPicture_ || !encoder_.hasEncoder()) return;
    encodeLast(idleRefreshStep, false);
}

void ScreenCaptureEngine::encodeLast(Duration step, bool keyframe) {
    // Not const like lastPicture(), because the new time is written back. Repeats therefore keep
    // moving forward: a picture at 1000 ms goes out again at 1016 after an idle refresh and at
    // 1018 after a keyframe request. A picture without a time starts from the timers' clock.
    Picture& last = lastIsCrop_ ? cropBuffer_ : lastPicture_;
    const SteadyTime base = last.time.time_since_epoch() > Duration::zero() ? last.time : timers_->now();
    last.time = base + step;
    encoder_.encode(last, keyframe, tuner_.inputs());
}

void ScreenCaptureEngine::requestKeyframe() {
    post([this] { requestKeyframeOnQueue(); });
}

void ScreenCaptureEngine::requestKeyframeOnQueue() {
    // Nothing is remembered while paused, since resuming asks for a keyframe itself.
    if (paused_) return;
    forceNextKeyframe_ = true;
    if (encoder_.hasEncoder() && hasLastPicture_) {
        // The repeat below is the keyframe, so the next stream picture need not be one as well.
        forceNextKeyframe_ = false;
        encodeLast(keyframeStep, true);
        return;
    }
    // The flag makes the next stream frame a keyframe should the screenshot fail.
    if (streaming_ && config_) encodeScreenshot();
}

void ScreenCaptureEngine::screenshotFallback(std::uint64_t generation, bool first) {
    // Stale once a newer start or a stop has changed the number, and needless once any picture was
    // encoded. The first try comes 140 ms after the start and the second 450 ms later, at about
    // 590 ms; the second is armed even if the first worked and then ends here.
    if (generation != generation_ || !streaming_ || encodedFrameCount_ != 0) return;
    encodeScreenshot();
    if (first)
        screenshotFallback_ = timers_->after(secondScreenshotDelay, [this, generation] { screenshotFallback(generation, false); });
}

bool ScreenCaptureEngine::encodeScreenshot() {
    // Callers make sure that a configuration exists: it is set before the streaming flag goes up
    // and reset together with it.
    std::optional<Picture> shot = source_.screenshot(*config_);
    // A picture already kept is not replaced by a screenshot. The result true means that the shot
    // was handed on, not that it was encoded, as encodeCaptured() may still drop it.
    if (!shot || hasLastPicture_) return false;
    forceNextKeyframe_ = true;
    encodeCaptured(std::move(*shot), true);
    return true;
}

void ScreenCaptureEngine::setStreamPaused(bool paused) {
    post([this, paused] {
        // Only a real change from paused to running counts, so a repeated resume sends no extra
        // keyframe. The flag has to be updated before the request below, which does nothing while
        // paused.
        const bool resumed = paused_ && !paused;
        paused_ = paused;
        // A refresh queued before the pause must not send a picture while paused.
        if (paused) idleRefine_.cancel();
        if (resumed) requestKeyframeOnQueue();
    });
}

// ---- popovers ----

bool ScreenCaptureEngine::popoverSteps(const Picture& picture) {
    // After a resize, pictures still in the old size are dropped, at most six of them. One within
    // 2 pixels of the expected size ends the wait at once; if none comes, the seventh passes
    // whatever its size.
    if (resizeDropBudget_ > 0 && expectedCaptureWidth_ > 0 && expectedCaptureHeight_ > 0) {
        if (std::abs(picture.width - expectedCaptureWidth_) <= 2 && std::abs(picture.height - expectedCaptureHeight_) <= 2) {
            resizeDropBudget_ = 0;
        } else {
            --resizeDropBudget_;
            return false;
        }
    }
    // A blank picture is dropped before the margin search, so that the search is spent on one with
    // content.
    if (!isNativeMenuPopover_ && !hasVisibleBGRAPixels(picture)) return false;
    if (!hasDetectedAlphaTrim_) {
        // One search for each start or resize, even when it finds nothing to cut.
        hasDetectedAlphaTrim_ = true;
        detectAndTrimTransparentShadowMargin(picture);
    }
    return true;
}

void ScreenCaptureEngine::detectAndTrimTransparentShadowMargin(const Picture& picture) {
    const std::optional<AlphaMargins> m = transparentMargins(picture);
    if (!m) return;
    const int W = picture.width, H = picture.height;
    // Margins of up to 3 pixels are left in place. A 300 by 200 picture with 20 pixels clear left
    // and right, 10 above and 30 below gives a crop of 260 by 160; odd sides lose one pixel.
    if (std::max({m->left, m->right, m->top, m->bottom}) > 3) {
        int cw = W - m->left - m->right, ch = H - m->top - m->bottom;
        cw -= cw % 2;
        ch -= ch % 2;
        // Too little would remain, so the picture stays whole and is not searched again until a
        // resize.
        if (cw < 40 || ch < 24) return;
        // Pixels per point, from the picture and the tracked size: 300 pixels over 150 points give
        // 2. The crop above, at scale 2 both ways, becomes a content rectangle at 10, 5 of 130 by
        // 80 points. Scales below 1 are treated as 1.
        const double sx = lastTrackedWidth_ > 1 ? W / lastTrackedWidth_ : std::max(captureScaleFactor_, 1.0);
        const double sy = std::max(lastTrackedHeight_ > 1 ? H / lastTrackedHeight_ : captureScaleFactor_, 1.0);
        const double contentWidth = sx >= 1 ? cw / sx : cw;
        const double contentHeight = ch / sy;
        const platform::Rect content{m->left / std::max(sx, 1.0), m->top / sy, contentWidth, contentHeight};
        pixelCropRect_ = PixelRect{m->left, m->top, cw, ch};
        setAdvertisedSize(contentWidth, contentHeight);
        forceNextKeyframe_ = true;
        if (onContentInsetDetected_) onContentInsetDetected_(targetWindowID_, content);
        const EncodeSize e = ensureMinimumEncodeDimensions(cw, ch, true);
        // The running encoder was made for the untrimmed size. The source keeps delivering whole
        // pictures, so the configuration and the expected capture size stay as they are.
        encoder_.invalidateAllEncoders();
        (void)encoder_.activateEncoder(e.width, e.height, false, tuner_.inputs());
        return;
    }
    // No margin: a translucent popover is composed over its background from now on.
    if (centreAlpha(picture) <= kTranslucentCentreAlpha && streaming_ && config_ && !config_->opaque) {
        config_->opaque = true;
        forceNextKeyframe_ = true;
        source_.reconfigure(*config_);
    }
}

// ---- size tracking ----

void ScreenCaptureEngine::setAdvertisedSize(double width, double height) {
    // Derived from points alone, so the advertised size can differ from the size that is encoded.
    encodedWidth_ = advertisedSide(width);
    encodedHeight_ = advertisedSide(height);
    encoder_.setAdvertisedSize(encodedWidth_, encodedHeight_);
}

void ScreenCaptureEngine::updateWindowLogicalSize(double width, double height) {
    post([this, width, height] { handleWindowSize(width, height); });
}

void ScreenCaptureEngine::handleWindowSize(double width, double height) {
    // A display has no window for the source to measure, so its size is taken as given.
    if (isDisplayCapture_) {
        handleDetectedWindowLogicalSize(width, height, false);
        return;
    }
    const platform::Extent shown = source_.capturedWindowSize({width, height});
    handleDetectedWindowLogicalSize(shown.width, shown.height, false);
}

void ScreenCaptureEngine::checkWindowSizeNow() {
    post([this] { checkWindowSizeOnQueue(); });
}

void ScreenCaptureEngine::checkWindowSizeOnQueue() {
    if (targetWindowID_ == 0 || isFloatingPopover_ || isDisplayCapture_) return;
    // Windows that are off screen are listed too, so a hidden window can still be measured.
    const auto list = windows_.snapshot(platform::SnapshotOptions{.onScreenOnly = false, .excludeDesktopElements = false, .onlyWindow = targetWindowID_});
    const auto it = std::ranges::find(list, targetWindowID_, &platform::WindowInfo::id);
    // A display engine's id names no window.
    if (it == list.end() || it->bounds.width < 60 || it->bounds.height < 60) return;
    handleWindowSize(it->bounds.width, it->bounds.height);
}

void ScreenCaptureEngine::handleDetectedWindowLogicalSize(double width, double height, bool forceReconfigure) {
    const double minWidth = isFloatingPopover_ ? 40 : 60, minHeight = isFloatingPopover_ ? 22 : 60;
    // The negated comparisons also turn away NaN.
    if (!(width >= minWidth) || !(height >= minHeight)) return;
    if (!streaming_ || !config_) return;
    // Compared with the last accepted size, so small steps add up: from 800 points, 802 is ignored
    // and 803 is acted on.
    const bool changed = std::abs(width - lastTrackedWidth_) > 2 || std::abs(height - lastTrackedHeight_) > 2;
    if (!changed && !forceReconfigure) return;
    lastTrackedWidth_ = width;
    lastTrackedHeight_ = height;
    setAdvertisedSize(width, height);
    const EncodeSize size = effectiveEncodeDimensions(tuner_.inputs(), width, height);
    // The advertised size above has already followed the window; when the encoded size comes out
    // the same, the encoder and the source are left running.
    if (!forceReconfigure && size.width == encoder_.activeWidth() && size.height == encoder_.activeHeight() &&
        size.width == expectedCaptureWidth_ && size.height == expectedCaptureHeight_)
        return;
    // The crop was measured on pictures of the old size. It is dropped, and with it a last picture
    // that lived in the crop buffer, so that no empty buffer is encoded; the margin is then
    // searched again.
    if (isFloatingPopover_) {
        pixelCropRect_.reset();
        cropBuffer_ = Picture{};
        if (lastIsCrop_) hasLastPicture_ = false;
        lastIsCrop_ = false;
        hasDetectedAlphaTrim_ = isNativeMenuPopover_;
        resizeDropBudget_ = changed ? resizeDropFrames : 0;
    }
    expectedCaptureWidth_ = size.width;
    expectedCaptureHeight_ = size.height;
    forceNextKeyframe_ = true;
    config_->width = size.width;
    config_->height = size.height;
    // The old encoder goes and its successor is made before the source is told the new size, so
    // pictures in that size find an encoder made for it.
    encoder_.invalidateAllEncoders();
    // Without an encoder frames are dropped until a later change builds one.
    (void)encoder_.activateEncoder(size.width, size.height, false, tuner_.inputs());
    source_.reconfigure(*config_);
}

// ---- the tuner's engine side and the manager's setters ----

void ScreenCaptureEngine::retune() {
    const StreamInputs& in = tuner_.inputs();
    if (config_) config_->minInterval = frameInterval(effectiveTargetFPS(in, in.baseFPS));
    const VideoCodec codec = chooseVideoCodec(in, false);
    const EncodeSize size = effectiveEncodeDimensions(in, lastTrackedWidth_, lastTrackedHeight_);
    // Compared with what the running encoder was asked for, so that an H.264 standing in for an
    // HEVC that cannot be made is re-tuned in place, not rebuilt at every step.
    const bool sameCodec = codec == encoder_.requestedCodec();
    // Same size and codec: only rates and the frame interval change, without a forced keyframe. A
    // trimmed popover usually runs at its crop's size, which differs from the size computed here,
    // so it takes the rebuild below and its margin is searched again.
    if (size.width == encoder_.activeWidth() && size.height == encoder_.activeHeight() && sameCodec) {
        if (encoder_.hasEncoder()) encoder_.applyRateProperties(in);
        if (streaming_ && config_) source_.reconfigure(*config_);
        return;
    }
    handleDetectedWindowLogicalSize(lastTrackedWidth_, lastTrackedHeight_, true);
}

void ScreenCaptureEngine::redimension(bool force) {
    handleDetectedWindowLogicalSize(lastTrackedWidth_, lastTrackedHeight_, force);
}

void ScreenCaptureEngine::applyFrameInterval() {
    // Without a running source there is nothing to update; startOnQueue() works out the interval
    // afresh from the tuner's inputs.
    if (!streaming_ || !config_) return;
    const StreamInputs& in = tuner_.inputs();
    config_->minInterval = frameInterval(effectiveTargetFPS(in, in.baseFPS));
    if (encoder_.activeWidth() > 0) encoder_.applyRateProperties(in);
    source_.reconfigure(*config_);
}

void ScreenCaptureEngine::handleCongestion() {
    // Posted like the setters below, so the tuner changes between pictures and not during one. The
    // caller does not wait, and the change may take effect after the call returns.
    post([this] { tuner_.handleCongestion(); });
}

void ScreenCaptureEngine::setDynamicResolutionEnabled(bool enabled) {
    post([this, enabled] { tuner_.setDynamicResolutionEnabled(enabled); });
}

void ScreenCaptureEngine::setNetworkTier(StreamNetworkTier tier, std::int64_t rttMs) {
    post([this, tier, rttMs] { tuner_.setNetworkTier(tier, rttMs); });
}

void ScreenCaptureEngine::setClientQuality(const ClientStreamQualityConfig& request) {
    post([this, request] { tuner_.setClientQuality(request); });
}

void ScreenCaptureEngine::setTargetFPS(std::int64_t fps) {
    // A rate set before a start is replaced by the one given to that start.
    post([this, fps] { tuner_.setTargetFPS(fps); });
}

CaptureEngineState ScreenCaptureEngine::state() {
    CaptureEngineState s;
    // Everything is read in one visit to the queue, so the fields belong to the same moment; the
    // call waits for work already queued there.
    captureQueue_.sync([&] {
        s.streaming = streaming_;
        s.paused = paused_;
        s.config = config_;
        s.targetWindowID = targetWindowID_;
        s.encodedWidth = encodedWidth_;
        s.encodedHeight = encodedHeight_;
        s.expectedCaptureWidth = expectedCaptureWidth_;
        s.expectedCaptureHeight = expectedCaptureHeight_;
        s.isFloatingPopover = isFloatingPopover_;
        s.isNativeMenuPopover = isNativeMenuPopover_;
        s.pixelCropRect = pixelCropRect_;
        s.encodedFrameCount = encodedFrameCount_;
        s.encoderCacheKeys = encoder_.cacheKeys();
        s.activeEncoderWidth = encoder_.activeWidth();
        s.activeEncoderHeight = encoder_.activeHeight();
        s.activeEncoderUsingHEVC = encoder_.activeUsingHEVC();
        s.activeEncoderBitRate = encoder_.activeBitRate();
        s.activeEncoderFPS = encoder_.activeFPS();
        s.keyframeCount = keyframeCount_;
        s.congestionLevel = tuner_.inputs().congestion;
        s.hasLastPicture = hasLastPicture_;
        // Points into the live buffer and not into a copy: it tells whether the memory was reused,
        // and it may dangle once the capture queue goes on.
        s.cropBufferData = cropBuffer_.data.empty() ? nullptr : cropBuffer_.data.data();
    });
    return s;
}

}  // namespace quorvi::app
