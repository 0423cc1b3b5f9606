/*
 * Stands in for a screen capture engine in tests by turning each command into a line of text and
 * producing no pictures itself. The engine keeps its log, sinks and any unanswered start in a
 * shared record, which the factory also holds, so a test can drive and inspect an engine it does
 * not own. The test scripts the factory first, the code under test then makes and starts engines,
 * and the test answers held starts or emits frames through the record. One mutex in each record
 * guards that shared state, and sinks are called and promises answered outside it.
 */
#include "app/capture/FakeScreenCaptureEngine.hpp"

#include <sstream>

namespace quorvi::app {
namespace {

// The call's text: its pieces in order.
template <typename... Parts>
std::string callText(const Parts&... parts) {
    // Numbers take the stream's default format, which expected texts must match: 1280.0 by 720.5
    // is logged as "1280x720.5", and 1234567.0 would become "1.23457e+06".
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

}  // namespace

std::vector<std::string> FakeCaptureEngineRecord::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// This is a plain text prefix, so "setOnEncodedFrame" also finds "setOnEncodedFrame(none)".
std::vector<std::string> FakeCaptureEngineRecord::callsStartingWith(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls_) {
        if (c.starts_with(prefix)) out.push_back(c);
    }
    return out;
}

bool FakeCaptureEngineRecord::destroyed() const {
    std::lock_guard lock(mutex_);
    return destroyed_;
}

bool FakeCaptureEngineRecord::emitFrame(EncodedFrame frame) {
    ScreenCaptureEngineApi::FrameSink sink;
    {
        std::lock_guard lock(mutex_);
        if (destroyed_ || !frameSink_) return false;
        sink = frameSink_;
    }
    // Called on a copy after the lock is released, because the sink may call back into the engine,
    // whose methods lock the same non-recursive mutex.
    sink(std::move(frame));
    return true;
}

bool FakeCaptureEngineRecord::emitInset(std::uint32_t windowID, platform::Rect content) {
    ScreenCaptureEngineApi::InsetSink sink;
    {
        std::lock_guard lock(mutex_);
        if (destroyed_ || !insetSink_) return false;
        sink = insetSink_;
    }
    sink(windowID, content);
    return true;
}

// Swapping the promise out under the lock leaves the slot empty, so a second call returns false
// instead of setting one promise twice, which would throw.
bool FakeCaptureEngineRecord::completeStart(CaptureStartResult result) {
    std::optional<std::promise<CaptureStartResult>> held;
    {
        std::lock_guard lock(mutex_);
        if (!heldStart_) return false;
        held.swap(heldStart_);
    }
    held->set_value(std::move(result));
    return true;
}

// Takes the mutex itself, so it must not be called with the mutex held; the two sink setters,
// which already hold it, append to `calls_` directly.
void FakeCaptureEngineRecord::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

FakeScreenCaptureEngine::FakeScreenCaptureEngine(std::shared_ptr<FakeCaptureEngineRecord> record,
                                                 std::optional<CaptureStartResult> result)
    : record_(std::move(record)), result_(std::move(result)) {}

// Marks the record as destroyed and clears both sinks in one locked step, so later emits return
// false while the log stays readable. The held promise is taken out in the same step and answered
// after the unlock.
FakeScreenCaptureEngine::~FakeScreenCaptureEngine() {
    std::optional<std::promise<CaptureStartResult>> held;
    {
        std::lock_guard lock(record_->mutex_);
        record_->destroyed_ = true;
        record_->frameSink_ = nullptr;
        record_->insetSink_ = nullptr;
        held.swap(record_->heldStart_);
    }
    // A start still held fails as the real engine's would once it is gone.
    if (held) held->set_value(std::unexpected(CaptureStartError{"QuorviCapture", -1}));
}

void FakeScreenCaptureEngine::setOnEncodedFrame(FrameSink sink) {
    std::lock_guard lock(record_->mutex_);
    record_->frameSink_ = std::move(sink);
    // Tests the stored sink, since the parameter has been moved from.
    record_->calls_.emplace_back(record_->frameSink_ ? "setOnEncodedFrame" : "setOnEncodedFrame(none)");
}

void FakeScreenCaptureEngine::setOnContentInsetDetected(InsetSink sink) {
    std::lock_guard lock(record_->mutex_);
    record_->insetSink_ = std::move(sink);
    record_->calls_.emplace_back("setOnContentInsetDetected");
}

// A scripted result is copied into a ready future, so it can serve repeated starts of this engine.
// Without one, the promise is parked in the record for completeStart. There is room for one held
// start, so answer it before the next start.
std::future<CaptureStartResult> FakeScreenCaptureEngine::answerStart() {
    if (result_) {
        std::promise<CaptureStartResult> done;
        done.set_value(*result_);
        return done.get_future();
    }
    std::lock_guard lock(record_->mutex_);
    record_->heldStart_.emplace();
    return record_->heldStart_->get_future();
}

std::future<CaptureStartResult> FakeScreenCaptureEngine::startCapture(const platform::WindowInfo& window,
                                                                      std::int64_t fps, double scaleFactor,
                                                                      std::optional<bool> popover) {
    // Without an explicit choice a window above layer 0 counts as a popover: layer 3 gives true,
    // layer 0 false. The log still says "auto" then, not the derived value.
    popover_ = popover.value_or(window.layer > 0);
    // Logged before answerStart parks the promise, under a separate lock, so another thread that
    // sees this call may still get false from completeStart.
    record_->record(callText("startCapture(", window.id, ",fps=", fps, ",scale=", scaleFactor, ",popover=",
                             popover ? (*popover ? "1" : "0") : "auto", ")"));
    return answerStart();
}

std::future<CaptureStartResult> FakeScreenCaptureEngine::startDesktopCapture(const platform::Rect& display,
                                                                             std::uint32_t windowID, std::int64_t fps,
                                                                             double scaleFactor,
                                                                             bool excludeInputHUDs) {
    popover_ = false;
    record_->record(callText("startDesktopCapture(", windowID, ",", display.width, "x", display.height, ",fps=", fps,
                             ",scale=", scaleFactor, ",excludeHUDs=", excludeInputHUDs ? 1 : 0, ")"));
    return answerStart();
}

// Ready at once, and it leaves a held start waiting: only completeStart or the engine's
// destruction answers that.
std::future<void> FakeScreenCaptureEngine::stopCapture() {
    record_->record("stopCapture");
    std::promise<void> done;
    done.set_value();
    return done.get_future();
}

void FakeScreenCaptureEngine::requestKeyframe() { record_->record("requestKeyframe"); }
void FakeScreenCaptureEngine::handleCongestion() { record_->record("handleCongestion"); }
void FakeScreenCaptureEngine::setStreamPaused(bool paused) {
    record_->record(callText("setStreamPaused(", paused ? 1 : 0, ")"));
}
void FakeScreenCaptureEngine::checkWindowSizeNow() { record_->record("checkWindowSizeNow"); }
void FakeScreenCaptureEngine::updateWindowLogicalSize(double width, double height) {
    record_->record(callText("updateWindowLogicalSize(", width, "x", height, ")"));
}
void FakeScreenCaptureEngine::setDynamicResolutionEnabled(bool enabled) {
    record_->record(callText("setDynamicResolutionEnabled(", enabled ? 1 : 0, ")"));
}
void FakeScreenCaptureEngine::setNetworkTier(StreamNetworkTier tier, std::int64_t rttMs) {
    record_->record(callText("setNetworkTier(", streamNetworkTierRaw(tier), ",", rttMs, ")"));
}
void FakeScreenCaptureEngine::setClientQuality(const ClientStreamQualityConfig& q) {
    record_->record(callText("setClientQuality(mode=", static_cast<int>(q.mode), ",edge=", q.maxLongEdge,
                             ",fps=", q.maxFPS, ",kbps=", q.maxBitrateKbps, ",hevc=", q.preferHEVC ? 1 : 0,
                             ",nohevc=", q.hevcUnsupported ? 1 : 0, ")"));
}
void FakeScreenCaptureEngine::setTargetFPS(std::int64_t fps) { record_->record(callText("setTargetFPS(", fps, ")")); }

std::unique_ptr<ScreenCaptureEngineApi> FakeScreenCaptureEngineFactory::makeEngine() {
    std::lock_guard lock(mutex_);
    // The default must carry a result, because an empty one means the engine holds its starts.
    Script script{.noEngine = false, .result = CaptureStartResult{}};
    if (!scripts_.empty()) {
        script = std::move(scripts_.front());
        scripts_.pop_front();
    }
    // The script is used up, but no record is added, so `made` does not count this call.
    if (script.noEngine) return nullptr;
    auto record = std::make_shared<FakeCaptureEngineRecord>();
    records_.push_back(record);
    return std::make_unique<FakeScreenCaptureEngine>(std::move(record), std::move(script.result));
}

void FakeScreenCaptureEngineFactory::scriptStart(CaptureStartResult result) {
    // Scripts queue up in call order across all three script methods, one for each later
    // makeEngine call.
    std::lock_guard lock(mutex_);
    scripts_.push_back({.noEngine = false, .result = std::move(result)});
}

void FakeScreenCaptureEngineFactory::scriptHeldStart() {
    std::lock_guard lock(mutex_);
    scripts_.push_back({.noEngine = false, .result = std::nullopt});
}

void FakeScreenCaptureEngineFactory::scriptNoEngine() {
    std::lock_guard lock(mutex_);
    // The empty result is not read here, since makeEngine returns null first.
    scripts_.push_back({.noEngine = true, .result = std::nullopt});
}

// The list is a copy, but its pointers share the live records, so calls logged later show up
// through them.
std::vector<std::shared_ptr<FakeCaptureEngineRecord>> FakeScreenCaptureEngineFactory::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::size_t FakeScreenCaptureEngineFactory::made() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

}  // namespace quorvi::app
