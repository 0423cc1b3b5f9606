/*
 * Decides when a minimised or suppressed window counts as back, by comparing what was recorded
 * when it was hidden with what is seen now. Both kinds share the frame and memory tests.
 * Interactions and content clicks are compared by sequence number: a recorded number below the
 * current one means that something happened since. minimizedWindowReturns judges one record and
 * changes nothing, while representSuppressedWindows works on the whole map, updating the records
 * that stay and erasing those that return.
 */
#include "app/sharing/HiddenWindowTracker.hpp"

#include "app/sharing/WindowClassification.hpp"

#include <cmath>
#include <cstdlib>

namespace quorvi::app::sharing {
namespace {

// Negated comparisons, so that a NaN size counts as empty too.
bool emptyRect(const platform::Rect& r) { return !(r.width > 0) || !(r.height > 0); }

bool apart(double a, double b) { return std::abs(a - b) > kHiddenFrameTolerancePoints; }

std::uint64_t countOf(const BundleCountMap& counts, const std::string& bundle) {
    const auto it = counts.find(bundle);
    return it == counts.end() ? 0 : it->second;
}

}  // namespace

bool hiddenFrameMoved(const platform::Rect& recorded, const platform::Rect& now) {
    // A frame without area on either side gives nothing to compare, so it is not taken as a move.
    if (emptyRect(recorded) || emptyRect(now)) return false;
    return apart(recorded.width, now.width) || apart(recorded.height, now.height) || apart(recorded.x, now.x) ||
           apart(recorded.y, now.y);
}

bool hiddenMemoryChanged(std::int64_t recorded, std::int64_t now) {
    if (recorded <= 0 || now <= 0) return false;
    // The smaller is taken from the larger and both are positive here, so the difference cannot
    // overflow.
    const std::int64_t diff = recorded > now ? recorded - now : now - recorded;
    return diff > kHiddenMemoryToleranceBytes;
}

MinimizedVerdict minimizedWindowReturns(const MinimizedWindowState& record, const MinimizedObservation& now,
                                        const MinimizedContext& context) {
    MinimizedVerdict verdict;
    const std::uint32_t number = now.windowNumber.value_or(0);
    // A missing window number becomes 0 and so differs from any non-zero primary window. This test
    // stands ahead of the interaction check because it depends on content clicks alone.
    verdict.previewClick = context.primaryWindowID && *context.primaryWindowID != number &&
                           isUntitledOrPreviewSingletonTitle(now.title, now.appName) &&
                           record.minimizedAtContentClickSeq < context.contentClickCount;
    if (verdict.previewClick) {
        verdict.restore = true;
        return verdict;
    }
    // Changes an application makes by itself do not bring a window back. Minimised at interaction
    // 7 with the count still 7, it stays hidden; at 8 the tests below run.
    if (record.minimizedAtInteractionSeq >= context.interactionSeq) return verdict;
    const bool retitled = !now.title.empty() && now.title != record.lastTitle;
    if (hiddenFrameMoved(record.lastFrame, now.frame) || retitled ||
        hiddenMemoryChanged(record.lastMemoryUsage, now.memoryUsage)) {
        verdict.restore = true;
        return verdict;
    }
    // The focus callback is asked last, only when the recorded values have not already settled the
    // matter.
    if (now.windowNumber && context.focusedOrMainWindowID) {
        const auto focused = context.focusedOrMainWindowID();
        verdict.restore = focused && *focused == *now.windowNumber;
    }
    return verdict;
}

SuppressedWindowState suppressedRecordFor(const ShareableWindow* window, const std::string& bundleID,
                                          std::int64_t memoryUsage, std::uint64_t interactionSeq,
                                          const BundleCountMap& contentClickSeqByBundle) {
    SuppressedWindowState s;
    s.bundleID = bundleID;
    if (window) {
        s.lastFrame = window->frame();
        s.lastTitle = window->title();
    }
    // Readings of 0 or less are stored as 0, which hiddenMemoryChanged takes as unknown.
    s.lastMemoryUsage = memoryUsage > 0 ? memoryUsage : 0;
    s.suppressedAtInteractionSeq = interactionSeq;
    // A bundle without clicks counts as 0, so its first click already lies after this record.
    s.suppressedAtContentClickSeq = countOf(contentClickSeqByBundle, bundleID);
    return s;
}

void dropHiddenRecordsForSharedApp(const std::string& bundleID, SuppressedWindowMap& suppressed,
                                   MinimizedWindowMap& minimized) {
    // A suppressed record without a bundle cannot be told apart from this application's, so it
    // goes too. Minimised records go on an exact match only.
    std::erase_if(suppressed,
                  [&](const auto& e) { return e.second.bundleID == bundleID || e.second.bundleID.empty(); });
    std::erase_if(minimized, [&](const auto& e) { return e.second.bundleID == bundleID; });
}

std::vector<std::uint32_t> representSuppressedWindows(SuppressedWindowMap& suppressed, const SuppressionPass& pass) {
    std::vector<std::uint32_t> returned;
    // Records of windows that are gone are dropped first, so that an empty map ends the pass
    // before the stacking order is asked for.
    std::erase_if(suppressed, [&](const auto& entry) { return !pass.presentIDs.contains(entry.first); });
    if (suppressed.empty()) return returned;

    const auto ranks = pass.normalWindowZOrder ? pass.normalWindowZOrder() : std::map<std::uint32_t, int>{};
    const auto rankOf = [&](std::uint32_t id) -> std::optional<int> {
        const auto it = ranks.find(id);
        if (it == ranks.end()) return std::nullopt;
        return it->second;
    };
    const auto isNormal = [&](const ShareableWindow& w) {
        return isNormalAppWindow(w, pass.standardIDs, pass.offSpaceIDs);
    };

    // The lowest rank, which is the one nearest the front, of each bundle's normal windows that
    // are not suppressed. The suppressed ones are left out because they are measured against it
    // below.
    std::map<std::string, int> frontRank;
    for (const auto& w : pass.shareableWindows) {
        if (!isNormal(w) || suppressed.contains(w.windowID())) continue;
        const auto bundle = resolvedSharedBundleID(w, pass.pidToSharedBundle, pass.sharedBundleIDs);
        const auto rank = rankOf(w.windowID());
        if (!bundle || !rank) continue;
        if (const auto it = frontRank.find(*bundle); it == frontRank.end() || *rank < it->second)
            frontRank[*bundle] = *rank;
    }

    // Asks about each process at most once per pass; an absent answer is remembered as well.
    std::map<std::int32_t, std::optional<std::uint32_t>> focusedByPID;
    const auto focusedOf = [&](std::int32_t pid) {
        if (const auto it = focusedByPID.find(pid); it != focusedByPID.end()) return it->second;
        auto answer = pass.focusedOrMainWindowID ? pass.focusedOrMainWindowID(pid) : std::nullopt;
        focusedByPID.emplace(pid, answer);
        return answer;
    };

    for (const auto& w : pass.shareableWindows) {
        const auto found = suppressed.find(w.windowID());
        if (found == suppressed.end()) continue;
        SuppressedWindowState& s = found->second;
        const std::string bundle =
            resolvedSharedBundleID(w, pass.pidToSharedBundle, pass.sharedBundleIDs).value_or(s.bundleID);
        const std::int32_t pid = w.ownerPID();
        const std::string& title = w.title();
        const auto memoryIt = pass.memoryUsageByID.find(w.windowID());
        const std::int64_t memory = memoryIt == pass.memoryUsageByID.end() ? 0 : memoryIt->second;
        const std::string appName = w.owner ? w.owner->applicationName : std::string{};

        const bool frameChanged = hiddenFrameMoved(s.lastFrame, w.frame());
        const bool titleChanged = !title.empty() && title != s.lastTitle;
        // Only memory waits for an interaction here. A new frame or title brings a suppressed
        // window back at once, unlike a minimised one.
        const bool memoryChanged =
            s.suppressedAtInteractionSeq < pass.interactionSeq && hiddenMemoryChanged(s.lastMemoryUsage, memory);
        const auto primary = pass.primaryWindowByBundle.find(bundle);
        const bool otherPrimary = primary != pass.primaryWindowByBundle.end() && primary->second != w.windowID();
        const bool clickSince = s.suppressedAtContentClickSeq < countOf(pass.contentClickSeqByBundle, bundle);

        bool back = frameChanged || titleChanged || memoryChanged;
        if (!back) back = otherPrimary && isUntitledOrPreviewSingletonTitle(title, appName) && clickSince;
        if (!back && s.suppressedAtInteractionSeq < pass.interactionSeq && pid != 0)
            back = focusedOf(pid).value_or(0) == w.windowID();
        if (!back) {
            const auto rank = rankOf(w.windowID());
            const auto front = frontRank.find(bundle);
            // Without a rank for the window or another window of its bundle to compare with, its
            // place says nothing, so it stays suppressed with its record untouched.
            if (!isNormal(w) || !rank || front == frontRank.end()) continue;
            // With the bundle's front window at rank 2 and this one at 5, it lies behind. The
            // record then follows its present frame, title and memory, so slow drift within the
            // tolerances does not add up to a change.
            if (front->second < *rank) {
                s.seenBehindActiveWindow = true;
                s.lastFrame = w.frame();
                s.lastTitle = title;
                if (memory > 0) s.lastMemoryUsage = memory;
                continue;
            }
            // Being in front counts only after an earlier pass saw the window behind. Otherwise a
            // window suppressed while it was frontmost would return in the very next pass.
            back = s.seenBehindActiveWindow;
        }
        if (back) returned.push_back(w.windowID());
    }
    // Without its record, a returned window counts towards its bundle's front rank again in the
    // next pass.
    for (const auto id : returned) suppressed.erase(id);
    return returned;
}

}  // namespace quorvi::app::sharing
