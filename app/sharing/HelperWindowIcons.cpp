/*
 * Picks the windows whose icon may differ from their shared application's, asks for those icons in
 * one batch and records each answer with the time of the next ask. In a pass, the first loop
 * resolves a window's bundle, applies the helper test and then the schedule; the second merges the
 * batch's results into the states. The states must be carried from pass to pass, since they hold
 * the schedule and the icons found so far. Entries are not removed here, so those of closed
 * windows stay until the caller drops them.
 */
#include "app/sharing/HelperWindowIcons.hpp"

#include "app/sharing/WindowClassification.hpp"
#include "app/support/Trim.hpp"

#include <algorithm>
#include <cctype>

namespace quorvi::app::sharing {
namespace {

// Compared with the asks already made: counts 0 to 3 still allow one, and the fourth ask leaves 4,
// which ends the schedule.
constexpr std::int64_t kLastAttempt = 3;

std::string lower(std::string_view text) {
    std::string out(text);
    // Taken as unsigned char because tolower is undefined for negative char values.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

double helperIconRetryDelay(std::int64_t attempts) {
    switch (attempts) {
        case 0: return 0.8;
        case 1: return 2.0;
        case 2: return 4.5;
        default: return 60.0;
    }
}

bool isHelperOrDistinctIconWindow(const ShareableWindow& window, const std::string& canonicalBundleID,
                                  std::int32_t primaryPID, const WindowIDSet& standardIDs,
                                  const WindowIDSet& offSpaceIDs) {
    if (!isNormalAppWindow(window, standardIDs, offSpaceIDs)) return false;
    const std::string ownerID = window.owner ? window.owner->bundleIdentifier : std::string();
    const std::int32_t ownerPID = window.owner ? window.owner->pid : 0;
    if (!ownerID.empty() && ownerID != canonicalBundleID) return true;
    if (lower(ownerID).find("appex") != std::string::npos) return true;
    // Either pid being 0 means unknown, which is no proof of a different process.
    return ownerPID != 0 && primaryPID != 0 && ownerPID != primaryPID;
}

std::vector<HelperIconRequest> refreshHelperWindowIcons(const HelperIconPass& pass,
                                                        std::map<std::uint32_t, WindowIconState>& states) {
    std::map<std::uint32_t, std::int32_t> pidByWindow;
    for (const auto& w : pass.windows) pidByWindow[w.windowID()] = w.ownerPID();

    std::vector<HelperIconRequest> requests;
    for (const auto& w : pass.windows) {
        // Normal windows only; the size and layer rules are the helper test's first step.
        std::string bundle;
        const std::optional<std::string> ownerID =
            w.owner ? std::optional<std::string>(w.owner->bundleIdentifier) : std::nullopt;
        // The first source that answers wins: the owner's id resolved against the shared ids, then
        // the process's entry in the pid map, then the owner's id as it stands.
        if (const auto canonical = canonicalSharedBundleID(ownerID, pass.sharedBundleIDs)) {
            bundle = *canonical;
        } else if (const auto mapped = pass.pidToSharedBundle.find(w.ownerPID()); w.owner && mapped != pass.pidToSharedBundle.end()) {
            bundle = mapped->second;
        } else if (ownerID) {
            bundle = *ownerID;
        }
        const auto primaryIt = pass.primaryWindowByBundle.find(bundle);
        // Without a known primary window the window stands in for itself. Its own pid is then the
        // primary pid, so only its bundle id can make it a helper.
        const std::uint32_t primary = primaryIt != pass.primaryWindowByBundle.end() ? primaryIt->second : w.windowID();
        const auto primaryPIDIt = pidByWindow.find(primary);
        // A primary window that is not among this pass's windows gives 0, which turns the process
        // comparison off.
        const std::int32_t primaryPID = primaryPIDIt != pidByWindow.end() ? primaryPIDIt->second : 0;
        if (!isHelperOrDistinctIconWindow(w, bundle, primaryPID, pass.standardIDs, pass.offSpaceIDs)) continue;

        const std::string title(trimmedText(w.title()));
        if (const auto s = states.find(w.windowID()); s != states.end()) {
            // An empty title is not a new title, so a window that loses its title for a moment
            // does not restart its schedule.
            if (title.empty() || title == s->second.lastTitle) {
                if (s->second.attempts > kLastAttempt || pass.now < s->second.nextRetryAt) continue;
            } else {
                // A new title: asked again at once, the old icon shown until a new one comes.
                s->second.lastTitle = title;
                s->second.attempts = 0;
                s->second.nextRetryAt = pass.now;
            }
        }
        if (!w.owner || w.owner->pid == 0) continue;

        HelperIconRequest r;
        r.windowID = w.windowID();
        r.pid = w.owner->pid;
        r.rawBundleID = w.owner->bundleIdentifier;
        r.appName = w.owner->applicationName;
        r.windowTitle = title;
        if (pass.primaryApplication) {
            if (const auto app = pass.primaryApplication(bundle)) {
                r.primaryAppName = app->name;
                r.primaryBundlePath = app->entryPath;
            }
        }
        requests.push_back(std::move(r));
    }
    // Without a capture function no ask is counted, so the same windows are due again in the next
    // pass.
    if (requests.empty() || !pass.captureBatch) return requests;

    const auto results = pass.captureBatch(requests);
    // Every window asked for is recorded, even one absent from the results, so a failed ask uses
    // up an attempt as well.
    for (const auto& r : requests) {
        const auto previousIt = states.find(r.windowID);
        const WindowIconState* previous = previousIt != states.end() ? &previousIt->second : nullptr;
        const std::int64_t n = previous ? previous->attempts : 0;
        const auto resultIt = results.find(r.windowID);
        const HelperIconResult* result = resultIt != results.end() ? &resultIt->second : nullptr;

        // An empty string counts as no answer, so a failed ask cannot wipe out an icon or name
        // found earlier.
        const auto pick = [](const std::optional<std::string>& fresh, const std::optional<std::string>& kept) {
            return fresh && !fresh->empty() ? fresh : kept;
        };
        const std::optional<std::string> none;
        const auto icon = pick(result ? result->iconB64 : none, previous ? previous->iconB64 : none);
        const auto dockTitle = pick(result ? result->dockTitle : none, previous ? previous->dockTitle : none);
        // Must be worked out before the assignment below, which overwrites the record that
        // previous points to.
        const bool newIcon = icon && (!previous || !previous->iconB64 || *previous->iconB64 != *icon);

        // n is the count before this ask. A first ask at 10.0 has n = 0, so it stores 1 attempt
        // and falls due again at 10.8; the second then waits 2.0 s.
        states[r.windowID] = WindowIconState{.iconB64 = icon,
                                             .dockTitle = dockTitle,
                                             .lastTitle = r.windowTitle,
                                             .attempts = n + 1,
                                             .nextRetryAt = pass.now + helperIconRetryDelay(n)};
        if (newIcon && pass.debugLog) {
            pass.debugLog("updated live dock icon win=" + std::to_string(r.windowID) + " title='" +
                          (dockTitle ? *dockTitle : r.windowTitle) + "' bytes=" + std::to_string(icon->size()));
        }
    }
    return requests;
}

}  // namespace quorvi::app::sharing
