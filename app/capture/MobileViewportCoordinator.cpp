/*
 * Fits the window a mobile viewport targets to that viewport, and later gives windows back their
 * earlier frame, state and font zoom. A fit runs through fitTargetWindow, layOut, readBack, zoom
 * and finish, partly as timer steps that share one Fit; a restore may take the window's record out
 * of placed_ between two steps, so each step that needs it looks it up again. The ledger file
 * mirrors placed_, and is written before a window is first moved, so that the next start can undo
 * what a crash left. Zoom steps are typed as Control key presses, one job at a time through a
 * single queue.
 */
#include "app/capture/MobileViewportCoordinator.hpp"
#include "app/bridge/models/AppListModels.hpp"

#include "app/services/QuorviLogger.hpp"
#include "app/support/AtomicFile.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using platform::Rect;

constexpr Duration kAfterUnminimise = 140ms;
// A zoom job of three presses takes at least 45 + 3 x (16 + 22) = 159 ms, so a fit can still be
// typing after its window has its size.
constexpr Duration kBeforeZoomKeys = 45ms;
constexpr Duration kKeyHeld = 16ms;
constexpr Duration kAfterKey = 22ms;
// How long a move or resize may take the window manager, and how often it is looked at meanwhile.
constexpr Duration kReadBackPoll = 10ms;
// One look at once, then up to thirty more at 10 ms apart: about 300 ms before the last frame seen
// is accepted.
constexpr int kReadBackPolls = 30;
// Key symbols in X11's numbering, not key codes; for '=' and '-' the symbol equals the character's
// ASCII code.
constexpr std::uint32_t kControlL = 0xffe3;
constexpr std::uint32_t kEqual = 0x3d;
constexpr std::uint32_t kMinus = 0x2d;
constexpr const char* kCategory = "MOBILE_VP";
constexpr std::size_t kMaxBookBytes = 1024 * 1024;

// An absent flag in a record counts as false.
bool isTrue(const std::optional<bool>& b) { return b.value_or(false); }

viewport::Size sizeOf(const Rect& r) { return {r.width, r.height}; }
Rect originalFrame(const PlacedMobileWindowRecord& r) {
    return {r.originalX, r.originalY, r.originalWidth, r.originalHeight};
}

// Gives nothing for a file that is missing, not regular, over 1 MiB or unreadable. When file_size
// fails it returns the largest value of its type, so the size test refuses that case as well.
std::optional<std::string> readSmallFile(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec) || std::filesystem::file_size(file, ec) > kMaxBookBytes || ec)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// One fit in progress: what step 1 found and the record's window.
struct MobileViewportCoordinator::Fit {
    MobileViewportSpec spec;
    std::optional<MobileViewportSpec> previous;
    // Steps to add to the window's present zoom; 0 means the zoom book's steps for this
    // application and device kind.
    std::int32_t fontZoomDelta = 0;
    // Run once the fit ends, also when it stops early because the window is gone or the ledger
    // cannot be written; may be empty.
    std::function<void()> done;
    std::uint32_t window = 0;
    std::int32_t pid = 0;
    std::string bundleID;
};

MobileViewportCoordinator::MobileViewportCoordinator(Services services)
    : s_(std::move(services)),
      lookup_(s_.windows, s_.control),
      ledger_(s_.folder / "placed-mobile-windows.json"),
      zoomBookFile_(s_.folder / "mobile-zoom.json") {
    std::error_code ignored;
    std::filesystem::create_directories(s_.folder, ignored);
    // A book that is missing, too large or not decodable leaves zoomBook_ as it was constructed.
    if (const std::optional<std::string> text = readSmallFile(zoomBookFile_))
        if (std::optional<MobileZoomBook> book = MobileZoomBook::decode(*text)) zoomBook_ = std::move(*book);
    restoreCrashLeftovers();
}

MobileViewportCoordinator::~MobileViewportCoordinator() {
    waits_.clear();
    // A key left down would repeat into whatever has the focus next; zooms still queued (the
    // reverts of a restore at quit) are typed now, waiting in place.
    if (!zoomBusy_) return;
    // The same press as pressZoomKeys, but blocking: the timer steps were dropped above, so
    // nothing would come back to release a key.
    const auto type = [this](std::uint32_t keysym, int count) {
        for (int i = 0; i < count; ++i) {
            s_.keys.key(kControlL, true);
            s_.keys.key(keysym, true);
            std::this_thread::sleep_for(kKeyHeld);
            s_.keys.key(keysym, false);
            s_.keys.key(kControlL, false);
            std::this_thread::sleep_for(kAfterKey);
        }
    };
    // The press cut short counts as typed. With three presses asked for and the second one held,
    // remaining is 2; it falls to 1 here, and one more press makes three.
    if (keyDown_) {
        s_.keys.key(inFlight_.keysym, false);
        s_.keys.key(kControlL, false);
        --inFlight_.remaining;
    }
    type(inFlight_.keysym, inFlight_.remaining);
    while (!zoomQueue_.empty()) {
        // Only the keys matter by now: the done callbacks of the jobs left in the queue are not
        // run.
        const ZoomJob job = std::move(zoomQueue_.front());
        zoomQueue_.pop_front();
        lookup_.activateProcess(job.pid, job.window);
        std::this_thread::sleep_for(kBeforeZoomKeys);
        const viewport::ZoomPresses presses = viewport::zoomPresses(job.steps);
        type(presses.virtualKey == 24 ? kEqual : kMinus, presses.count);
    }
}

std::vector<std::uint32_t> MobileViewportCoordinator::placedWindowIDs() const {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, record] : placed_) ids.push_back(id);
    return ids;
}

// Writes all of placed_ each time, so it must be called after the map has changed. A failure is
// logged and returned; fitTargetWindow acts on it, while the other callers carry on with the
// records in memory.
bool MobileViewportCoordinator::persistLedger() {
    std::vector<PlacedMobileWindowRecord> records;
    for (const auto& [id, record] : placed_) records.push_back(record);
    if (ledger_.save(records)) return true;
    s_.logger.warn(kCategory, "failed to persist placed-mobile-windows.json: cannot write " + ledger_.file().string());
    return false;
}

std::int64_t MobileViewportCoordinator::nowEpochSec() const {
    return std::chrono::duration_cast<std::chrono::seconds>(s_.wallClock.now().time_since_epoch()).count();
}

// The screen marked main, else the first one listed, else a fixed frame, so callers have a
// rectangle to work with even while no screen is active.
Rect MobileViewportCoordinator::mainDisplay() const {
    const std::vector<platform::ScreenInfo> screens = s_.screens.activeScreens();
    for (const platform::ScreenInfo& screen : screens)
        if (screen.main) return {screen.x, screen.y, screen.width, screen.height};
    if (!screens.empty()) return {screens[0].x, screens[0].y, screens[0].width, screens[0].height};
    return viewport::kFallbackFrame;
}

std::optional<Rect> MobileViewportCoordinator::frameOf(std::uint32_t windowID) { return lookup_.cgBounds(windowID); }

std::optional<platform::WindowInfo> MobileViewportCoordinator::liveWindow(const PlacedMobileWindowRecord& record) {
    // After a restart the number and the process may both be another program's now.
    const std::vector<platform::WindowInfo> found = s_.windows.snapshot({.onlyWindow = record.windowID});
    if (found.empty() || found[0].pid != record.pid || found[0].appId != record.bundleID) return std::nullopt;
    return found[0];
}

// Types one press and calls itself through the timers with count - 1 until none is left, then runs
// done. keyDown_ and inFlight_.remaining follow each press, so that the destructor can take over
// at any point between two timer steps.
void MobileViewportCoordinator::pressZoomKeys(std::uint16_t virtualKey, int count, std::function<void()> done) {
    if (count <= 0) {
        if (done) done();
        return;
    }
    const std::uint32_t keysym = virtualKey == 24 ? kEqual : kMinus;
    s_.keys.key(kControlL, true);
    s_.keys.key(keysym, true);
    keyDown_ = true;
    // remaining falls on release, not on press: while the key is down the press still counts as
    // open, which the destructor relies on.
    after(kKeyHeld, [this, keysym, virtualKey, count, done = std::move(done)]() mutable {
        s_.keys.key(keysym, false);
        s_.keys.key(kControlL, false);
        keyDown_ = false;
        --inFlight_.remaining;
        after(kAfterKey, [this, virtualKey, count, done = std::move(done)]() mutable {
            pressZoomKeys(virtualKey, count - 1, std::move(done));
        });
    });
}

// Steps are signed: a restore passes the negative of what was applied. A job added while another
// is typing just waits, since runNextZoom takes the next one when the current job ends.
void MobileViewportCoordinator::queueZoom(std::int32_t pid, std::uint32_t window, std::int32_t steps,
                                          std::function<void()> done) {
    zoomQueue_.push_back(ZoomJob{pid, window, steps, std::move(done)});
    if (!zoomBusy_) runNextZoom();
}

// Takes one job off the queue and types it; zoomBusy_ stays set from the first job until the queue
// is found empty.
void MobileViewportCoordinator::runNextZoom() {
    if (zoomQueue_.empty()) {
        zoomBusy_ = false;
        return;
    }
    zoomBusy_ = true;
    ZoomJob job = std::move(zoomQueue_.front());
    zoomQueue_.pop_front();
    // The keys go to the focused window: this one, brought to the front at its turn.
    lookup_.activateProcess(job.pid, job.window);
    // Activation names the process and the window; the raise is added when the lookup still finds
    // that window, as another window of the process could otherwise take the keys.
    if (const auto element = lookup_.find(job.pid, job.window, std::nullopt)) lookup_.raise(*element);
    const viewport::ZoomPresses presses = viewport::zoomPresses(job.steps);
    // Set before the first wait, so that a destructor running during that wait still types the
    // whole job.
    inFlight_ = {presses.virtualKey == 24 ? kEqual : kMinus, presses.count};
    after(kBeforeZoomKeys, [this, job = std::move(job), presses]() mutable {
        // done runs while zoomBusy_ is still set: a zoom it queues is only appended, and the
        // runNextZoom after it picks that up instead of two jobs typing at once.
        pressZoomKeys(presses.virtualKey, presses.count, [this, done = std::move(job.done)] {
            if (done) done();
            runNextZoom();
        });
    });
}

// Undoes what was done to one window: zoom first, then frame, then minimised state. The result
// says whether the window still exists, not whether it was moved. It does not touch placed_ or the
// ledger; that is left to the callers.
bool MobileViewportCoordinator::restoreSingleRecord(const PlacedMobileWindowRecord& record) {
    const std::optional<platform::WindowInfo> window = liveWindow(record);
    if (!window) return false;
    // Zoom is reverted even when the user has since resized the window, as the steps were typed
    // here: with 2 applied, -2 is queued.
    if (record.appliedZoomSteps != 0 && MobileZoomBook::supportedBundleIDs().contains(record.bundleID))
        queueZoom(record.pid, record.windowID, -record.appliedZoomSteps, nullptr);
    if (isTrue(record.userOverridden)) return true;
    const viewport::Size placed{record.placedWidth, record.placedHeight};
    // The window's size is compared with the placed one only when that can tell something: a
    // minimised or full-screen window, or one never placed, is not taken for a manual resize.
    const bool ours = !isTrue(record.hasPlacedGeometry) || window->minimised || window->fullScreen ||
                      !viewport::isManualResize(placed, sizeOf(window->bounds));
    if (!ours) return true;
    if (!record.wasFullScreen && !window->fullScreen && isTrue(record.hasPlacedGeometry)) {
        // The recorded size goes back unchanged, but the origin is chosen against the displays
        // present now, which may differ from those at the time of the fit.
        const std::vector<Rect> physical =
            platform::physicalDisplayBounds(s_.screens.activeScreens(), s_.virtualDisplay.displayID());
        const platform::Point origin = viewport::restoreOrigin(originalFrame(record), physical, mainDisplay());
        s_.control.moveResize(record.windowID, {origin.x, origin.y, record.originalWidth, record.originalHeight});
    }
    // Comes after the move, so the window is minimised with its original frame already asked for.
    if (record.wasMinimized) s_.control.minimise(record.windowID);
    return true;
}

// Runs from the constructor, with the records a former run left on disk. Each is tried once: a
// record whose window is gone is logged and dropped, and the ledger file is removed in either
// case.
void MobileViewportCoordinator::restoreCrashLeftovers() {
    const std::optional<std::vector<PlacedMobileWindowRecord>> records = ledger_.load();
    if (!records) return;
    s_.logger.info(kCategory, "restoring " + std::to_string(records->size()) + " crash-leftover mobile window(s)");
    for (const PlacedMobileWindowRecord& record : *records) {
        if (!restoreSingleRecord(record))
            s_.logger.info(kCategory, "dropping crash-leftover record of window " + std::to_string(record.windowID) +
                                          ": no such window of process " + std::to_string(record.pid) + " (" +
                                          record.bundleID + ")");
    }
    placed_.clear();
    ledger_.remove();
}

// Returns whether the window had a record, even if the window itself has since closed.
bool MobileViewportCoordinator::restorePlacedWindow(std::uint32_t windowID) {
    cancelSwitchRestore(windowID);
    const auto found = placed_.find(windowID);
    if (found == placed_.end()) return false;
    // A copy, because erasing the entry ends the life of the record that found points to.
    const PlacedMobileWindowRecord record = found->second;
    placed_.erase(found);
    restoreSingleRecord(record);
    return true;
}

// Ends the viewport as a whole: pending restores are dropped, since all the windows go back here,
// and clearing activeSpec_ keeps fitNewlyAdoptedWindowIfNeeded from fitting further ones. The
// virtual display is destroyed last, after the windows have been asked to leave it.
void MobileViewportCoordinator::restoreAll(bool destroyMobileVirtualDisplay) {
    graceTask_.cancel();
    switchRestores_.clear();
    activeSpec_.reset();
    std::map<std::uint32_t, PlacedMobileWindowRecord> taken;
    // Leaves placed_ empty, so persistLedger writes an empty list and fit steps still waiting find
    // no record to work on.
    taken.swap(placed_);
    // The file goes before the windows move back.
    persistLedger();
    for (const auto& [id, record] : taken) restoreSingleRecord(record);
    if (destroyMobileVirtualDisplay && s_.virtualDisplay.isMobileViewportActive()) s_.virtualDisplay.destroyVirtualDisplay();
}

// Restores a window the viewport has switched away from, but only after the delay, so that
// switching back and forth does not move it each time. There is one entry per window: a later call
// for the same window takes the earlier one's place.
void MobileViewportCoordinator::scheduleDebouncedSwitchRestore(std::uint32_t windowID, Duration delay) {
    switchRestores_[windowID] = s_.timers.after(delay, [this, windowID] {
        switchRestores_.erase(windowID);
        // The viewport has come back to this window during the delay, so it keeps its placement
        // and record.
        if (activeSpec_ && activeSpec_->enabled && activeSpec_->targetWindowID == windowID) return;
        const auto found = placed_.find(windowID);
        if (found != placed_.end()) {
            const PlacedMobileWindowRecord record = found->second;
            placed_.erase(found);
            // The window cannot be found now but may return under a new number; its record is kept
            // by application, for fitTargetWindow to recognise it by size.
            if (!restoreSingleRecord(record)) leftBehind_[record.bundleID] = record;
        }
        persistLedger();
    });
}

void MobileViewportCoordinator::scheduleDisconnectGraceRestore(std::uint32_t seconds, bool keepDesktopVirtualDisplay,
                                                               std::function<void()> onRestored) {
    // With no enabled viewport and no placed window there is nothing to wait for, so the callback
    // runs at once.
    if (!(activeSpec_ && activeSpec_->enabled) && placed_.empty()) {
        if (onRestored) onRestored();
        return;
    }
    graceTask_.cancel();
    if (seconds == 0) {
        restoreAll(!keepDesktopVirtualDisplay);
        if (onRestored) onRestored();
        return;
    }
    // Until this fires, windows and viewport stay as they are. A later call that gets past the
    // check above cancels it and starts its own delay.
    graceTask_ = s_.timers.after(std::chrono::seconds(seconds), [this, keepDesktopVirtualDisplay, onRestored] {
        restoreAll(!keepDesktopVirtualDisplay);
        if (onRestored) onRestored();
    });
}

// Fits a window only if the active viewport has no target yet (0) or already targets it.
// Otherwise, and for window 0 or the full desktop, it just reports done.
void MobileViewportCoordinator::fitNewlyAdoptedWindowIfNeeded(std::uint32_t windowID, std::function<void()> done) {
    if (!activeSpec_ || !activeSpec_->enabled || windowID == 0 || windowID == kFullDesktopWindowID ||
        (activeSpec_->targetWindowID != 0 && activeSpec_->targetWindowID != windowID)) {
        if (done) done();
        return;
    }
    activeSpec_->targetWindowID = windowID;
    cancelSwitchRestore(windowID);
    fitTargetWindow(*activeSpec_, std::nullopt, 0, std::move(done));
}

// Step 1: finds the window and makes sure it has a record with its original geometry, then hands
// over to layOut. A window that already has one keeps it, since its present frame is the fitted
// one and must not be taken for the original.
void MobileViewportCoordinator::fitTargetWindow(const MobileViewportSpec& spec,
                                                const std::optional<MobileViewportSpec>& previous,
                                                std::int32_t fontZoomDelta, std::function<void()> done) {
    auto fit = std::make_shared<Fit>();
    fit->spec = spec;
    fit->previous = previous;
    fit->fontZoomDelta = fontZoomDelta;
    fit->done = std::move(done);
    fit->window = spec.targetWindowID;
    // Ends the fit without calling onWindowFitted_; only finish does that.
    const auto stop = [&] {
        if (fit->done) fit->done();
    };
    const std::vector<platform::WindowInfo> found = s_.windows.snapshot({.onlyWindow = fit->window});
    if (found.empty() || !found[0].pid || *found[0].pid < 1) return stop();
    fit->pid = *found[0].pid;
    const std::optional<platform::WindowInfo> element = lookup_.find(fit->pid, fit->window, found[0].bounds);
    if (!element) return stop();
    fit->bundleID = element->appId;

    if (const auto existing = placed_.find(fit->window); existing != placed_.end()) {
        PlacedMobileWindowRecord& record = existing->second;
        // A size that differs from the placed one means the user resized the window. The flag
        // stays in the record, so later fits and the restore leave the frame alone, while zoom
        // still applies.
        if (isTrue(record.hasPlacedGeometry) && !isTrue(record.userOverridden) && !element->minimised &&
            !element->fullScreen &&
            viewport::isManualResize({record.placedWidth, record.placedHeight}, sizeOf(element->bounds))) {
            record.userOverridden = true;
            record.updatedAtEpochSec = nowEpochSec();
            persistLedger();
            s_.logger.info(kCategory, "detected host user manual resize on window " + std::to_string(fit->window) +
                                          "; yielding layout control");
        }
        return layOut(fit);
    }

    const Rect frame = element->bounds;
    PlacedMobileWindowRecord record{.windowID = fit->window,
                                    .pid = fit->pid,
                                    .bundleID = fit->bundleID,
                                    .title = sharing::AXWindowLookup::title(*element).value_or(found[0].title),
                                    .originalX = frame.x,
                                    .originalY = frame.y,
                                    .originalWidth = frame.width,
                                    .originalHeight = frame.height,
                                    .wasFullScreen = element->fullScreen,
                                    .wasMinimized = element->minimised,
                                    .hasPlacedGeometry = false,
                                    .userOverridden = false,
                                    .updatedAtEpochSec = nowEpochSec()};
    // An application can have several windows, so the size must match the placed one as well. The
    // frame seen now is then the fitted one, and the originals and zoom steps come from the old
    // record; otherwise a restore would return the window to its mobile size.
    if (const auto behind = leftBehind_.find(fit->bundleID);
        behind != leftBehind_.end() &&
        viewport::matchesLeftBehind({behind->second.placedWidth, behind->second.placedHeight}, sizeOf(frame))) {
        // The window that record describes, back under a new number.
        record.originalX = behind->second.originalX;
        record.originalY = behind->second.originalY;
        record.originalWidth = behind->second.originalWidth;
        record.originalHeight = behind->second.originalHeight;
        record.appliedZoomSteps = behind->second.appliedZoomSteps;
        leftBehind_.erase(behind);
    }
    // Only a starting value: hasPlacedGeometry is still false, so these are not compared with the
    // window's size until layOut has stored real ones.
    record.placedWidth = record.originalWidth;
    record.placedHeight = record.originalHeight;
    placed_[fit->window] = record;
    // A window is never moved while its original geometry is not on disk.
    if (!persistLedger()) {
        placed_.erase(fit->window);
        return stop();
    }
    // wasMinimized was recorded before the raise, so the restore can minimise the window again.
    // layOut waits 140 ms for it to come up.
    if (!element->minimised) return layOut(fit);
    s_.control.raise(fit->window);
    after(kAfterUnminimise, [this, fit] { layOut(fit); });
}

// Runs a step later and keeps its timer in waits_ until then, which lets the destructor drop all
// unfinished steps at once; they capture this and must not outlive it.
void MobileViewportCoordinator::after(Duration delay, std::function<void()> step) {
    const std::uint64_t id = nextWait_++;
    waits_[id] = s_.timers.after(delay, [this, id, step = std::move(step)] {
        waits_.erase(id);
        step();
    });
}

// Passes on the frame the window really has: at once when it equals the one asked for, otherwise
// when the polls run out. Nothing is passed when the window has no frame any more.
void MobileViewportCoordinator::readBack(std::uint32_t window, Rect asked, int pollsLeft,
                                         std::function<void(std::optional<Rect>)> then) {
    const std::optional<Rect> frame = frameOf(window);
    // The window manager carries a request out in its own time: the frame asked for, or the last
    // one seen when it settles elsewhere (a minimum size, a fixed one).
    if (!frame || *frame == asked || pollsLeft <= 0) return then(frame);
    after(kReadBackPoll, [this, window, asked, pollsLeft, then = std::move(then)]() mutable {
        readBack(window, asked, pollsLeft - 1, std::move(then));
    });
}

// Step 2: moves and sizes the window, then goes on to zoom. It may run after a wait, so a record
// restored in the meantime ends the fit here without moving anything.
void MobileViewportCoordinator::layOut(std::shared_ptr<Fit> fit) {
    const auto found = placed_.find(fit->window);
    if (found == placed_.end()) return finish(fit);
    const PlacedMobileWindowRecord& record = found->second;
    const std::optional<Rect> current = frameOf(fit->window);
    const bool fullScreen = [&] {
        const auto now = s_.windows.snapshot({.onlyWindow = fit->window});
        return !now.empty() && now[0].fullScreen;
    }();
    // The frame is left alone in these cases, but the font zoom is still brought up to date.
    if (fullScreen || isTrue(record.userOverridden) ||
        viewport::keepsPlacedGeometry(fit->spec, fit->previous, isTrue(record.hasPlacedGeometry)))
        return zoom(fit);

    const Rect original = originalFrame(record);
    // The work area follows where the window is now, while the origin below is worked out from its
    // original frame, so repeated fits do not drift from one placed position to the next.
    const Rect workArea = viewport::workAreaFor(current.value_or(original), s_.screens.activeScreens(), mainDisplay());
    const viewport::Size size = viewport::fittedSize(fit->spec, workArea);
    const platform::Point origin = viewport::fittedOrigin(original, size, workArea);
    const Rect asked{origin.x, origin.y, size.width, size.height};
    s_.control.moveResize(fit->window, asked);
    readBack(fit->window, asked, kReadBackPolls, [this, fit, original, workArea, size](std::optional<Rect> actual) {
        // The application may not accept the width asked for. A correction is tried once only: the
        // second read-back goes straight to settle, whatever size came out, so this cannot loop.
        const auto correction =
            actual ? viewport::minimumWidthCorrection(fit->spec, size, sizeOf(*actual), workArea) : std::nullopt;
        // Stores the size the window took rather than the one asked for. Otherwise an application
        // with a minimum width would look manually resized at the next fit.
        const auto settle = [this, fit](std::optional<Rect> frame) {
            const auto record = placed_.find(fit->window);
            if (record != placed_.end() && frame) {
                record->second.placedWidth = frame->width;
                record->second.placedHeight = frame->height;
                record->second.hasPlacedGeometry = true;
                record->second.updatedAtEpochSec = nowEpochSec();
                persistLedger();
            }
            zoom(fit);
        };
        if (!correction) return settle(actual);
        const platform::Point at = viewport::fittedOrigin(original, *correction, workArea);
        const Rect corrected{at.x, at.y, correction->width, correction->height};
        s_.control.moveResize(fit->window, corrected);
        readBack(fit->window, corrected, kReadBackPolls, settle);
    });
}

// Step 3: types the difference between the zoom the window has and the zoom it should have.
// Applications outside the supported list get no keys.
void MobileViewportCoordinator::zoom(std::shared_ptr<Fit> fit) {
    const auto found = placed_.find(fit->window);
    if (found == placed_.end() || !MobileZoomBook::supportedBundleIDs().contains(fit->bundleID)) return finish(fit);
    const std::int32_t applied = found->second.appliedZoomSteps;
    std::int32_t target = 0;
    if (fit->fontZoomDelta != 0) {
        // A change counts from this window's applied steps and is kept within the book's range: 2
        // applied and a delta of 1 give 3, if the range allows it. The result is also stored for
        // the application and device kind, so later fits start from it.
        target = std::clamp(applied + fit->fontZoomDelta, MobileZoomBook::kMinSteps, MobileZoomBook::kMaxSteps);
        zoomBook_.recordSteps(target, fit->bundleID, fit->spec.deviceKind);
        // A failed write leaves the book in memory.
        (void)writeFileAtomically(zoomBookFile_, zoomBook_.encode());
    } else {
        target = zoomBook_.targetSteps(fit->bundleID, fit->spec.deviceKind);
    }
    // Also the case when a delta runs into the end of the range: no keys are typed, yet the fit
    // still finishes.
    if (target == applied) return finish(fit);
    // Counted as applied once queued: a restore queued behind these keys reverts them all.
    found->second.appliedZoomSteps = target;
    found->second.updatedAtEpochSec = nowEpochSec();
    persistLedger();
    // Only the difference is typed: from 2 to 3 is one press, and a later restore queues -3. The
    // fit finishes when these keys are done, after any jobs queued before them.
    queueZoom(fit->pid, fit->window, target - applied, [this, fit] { finish(fit); });
}

// The common end of fits that got as far as layOut, including those that found their record gone.
void MobileViewportCoordinator::finish(const std::shared_ptr<Fit>& fit) {
    if (onWindowFitted_) onWindowFitted_(fit->window);
    if (fit->done) fit->done();
}

}  // namespace quorvi::app
