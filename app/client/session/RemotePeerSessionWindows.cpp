// The session's remote windows: each topology the host sends turned into dock proxies, window
// specifications and routes; the primary window of each application; a window the user closed;
// and video of windows that have no route yet (the route table holds it until they are bound).
#include "app/client/session/RemotePeerSession.hpp"

#include "app/client/session/SessionIcons.hpp"
#include "app/l10n/L10n.hpp"
#include "app/services/IconCompositor.hpp"
#include "app/support/Trim.hpp"

#include <QPointer>

#include <algorithm>
#include <chrono>

namespace quorvi::app {

namespace {

using namespace std::chrono_literals;

// A parented window of kind 1 without an icon counts as a popover when either side is below this:
// 640 by 180 does, 200 by 200 does not.
constexpr float kPopoverSide = 200;
// This is an area, not a length: next to a window of 200 by 100 (20000), another must cover more
// than 20100 to make it an overlay.
constexpr float kOverlayMargin = 100;
// How long video without a route waits for a topology to bind its window before runEarlyFallback
// guesses an application.
constexpr Duration kEarlyFallbackDelay = 160ms;
constexpr Duration kFirstNudge = 160ms;
// Counted from the first nudge, so the second comes about 580 ms after the window was bound.
constexpr Duration kSecondNudge = 420ms;
// In seconds, to be added to nowSeconds(): how long a new window keeps its key entitled to focus
// for the windows that follow.
constexpr double kActivationPeriod = 2.5;
// In seconds: an opened application with no bound window keeps its dock icon this long, since its
// first window may still be on its way.
constexpr double kOpenedGrace = 3.5;
constexpr const char* kFallbackBundle = "remote";

bool hasIcon(const WindowTopologyItem& item) { return item.icon_png_b64 && !item.icon_png_b64->empty(); }

double area(const WindowTopologyItem& item) { return static_cast<double>(item.width) * item.height; }

// An empty name is refused because it is a prefix of every title and would claim every window.
bool titleBeginsWith(std::string_view title, std::string_view name) { return !name.empty() && title.starts_with(name); }

bool containsIgnoringCase(std::string_view text, std::string_view piece) {
    const auto lower = [](std::string_view s) {
        std::string out(s);
        // The cast matters where char is signed: std::tolower is undefined for negative values,
        // which the bytes of non-ASCII text would give.
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    return lower(text).find(lower(piece)) != std::string::npos;
}

}  // namespace

// Seconds since the epoch of the injected clock, so a result compares only with other times taken
// from the same clock.
double RemotePeerSession::nowSeconds() const {
    return std::chrono::duration<double>(services_.clock.now().time_since_epoch()).count();
}

std::string RemotePeerSession::displayWindowTitle(const WindowTopologyItem& item) const {
    const std::string_view title = trimmedText(item.title);
    return title.empty() ? std::string(L10n::t("device.remote_window")) : std::string(title);
}

// A window the user closed can be mapped again while the host still lists it; skipLocallyClosed
// leaves such windows out, so they do not keep an application open.
bool RemotePeerSession::anyWindowMapsTo(const std::string& bundleID, bool skipLocallyClosed) const {
    return std::any_of(windowToBundleID_.begin(), windowToBundleID_.end(), [&](const auto& entry) {
        return entry.second == bundleID && !(skipLocallyClosed && locallyClosedWindows_.contains(entry.first));
    });
}

bool RemotePeerSession::anyWindowBoundTo(const std::string& key) const {
    return std::any_of(windowToDockKey_.begin(), windowToDockKey_.end(),
                       [&](const auto& entry) { return entry.second == key; });
}

void RemotePeerSession::publishLocallyClosed() { ipc().setLocallyClosedWindows(id_, locallyClosedWindows_); }

// Tries the window's own icon, then its application's, its parent's application's and that of an
// application named at the start of its title. The last resorts are any composited icon and the
// bare badge, so the caller gets a picture even when the icon text does not decode.
QImage RemotePeerSession::resolveCompositedIcon(const WindowTopologyItem& item) {
    if (hasIcon(item)) {
        const std::size_t hash = std::hash<std::string>{}(*item.icon_png_b64);
        if (const auto cached = windowIconCache_.find(hash); cached != windowIconCache_.end()) return cached->second;
        if (const auto decoded = decodeIconText(item.icon_png_b64)) {
            // A full cache is emptied rather than trimmed; an entry is only a composited picture
            // and is made again from the icon text when next needed.
            if (windowIconCache_.size() >= kMaxWindowIcons) windowIconCache_.clear();
            return windowIconCache_.emplace(hash, services_.icons.compositeWithQuorviBadge(decoded)).first->second;
        }
    }
    const auto cached = [this](const std::string& bundle) -> std::optional<QImage> {
        const auto found = compositedIcons_.find(bundle);
        if (found == compositedIcons_.end()) return std::nullopt;
        return found->second;
    };
    if (const auto bundle = windowToBundleID_.find(item.window_id); bundle != windowToBundleID_.end()) {
        if (auto icon = cached(bundle->second)) return *icon;
    }
    if (item.parent_window_id != 0) {
        if (const auto bundle = windowToBundleID_.find(item.parent_window_id); bundle != windowToBundleID_.end()) {
            if (auto icon = cached(bundle->second)) return *icon;
        }
    }
    // Only the first application whose name begins the title is tried; if it has no composited
    // icon, the search moves on to the last resorts.
    for (const RemoteAppSummary& app : remoteApps_) {
        if (titleBeginsWith(item.title, app.name)) {
            if (auto icon = cached(app.bundle_id)) return *icon;
            break;
        }
    }
    if (!compositedIcons_.empty()) return compositedIcons_.begin()->second;
    return services_.icons.compositeWithQuorviBadge(std::nullopt);
}

// Finds the application of a window by the first rule that fits. A mapping once made is kept, so
// later title changes do not move the window. When no rule fits, the window stays unmapped and is
// tried again with the next topology.
void RemotePeerSession::bindBundleID(const WindowTopologyItem& item) {
    const std::uint32_t id = item.window_id;
    if (windowToBundleID_.contains(id)) return;
    if (id == kFullDesktopWindowID) {
        windowToBundleID_[id] = kFullDesktopKey;
        return;
    }
    // Parent id 0 means no parent, so a mapping found under 0 must not be inherited.
    if (const auto parent = windowToBundleID_.find(item.parent_window_id);
        item.parent_window_id != 0 && parent != windowToBundleID_.end()) {
        windowToBundleID_[id] = parent->second;
        return;
    }
    // Titles are compared only with applications opened in this session; another application whose
    // name happens to fit is passed over.
    for (const RemoteAppSummary& app : remoteApps_) {
        if (openedBundleIDs_.contains(app.bundle_id) && titleBeginsWith(item.title, app.name)) {
            windowToBundleID_[id] = app.bundle_id;
            return;
        }
    }
    // The desktop is left out of the count: with the desktop and one editor open, an unmatched
    // window goes to the editor whatever its title.
    std::set<std::string> withoutDesktop = openedBundleIDs_;
    withoutDesktop.erase(kFullDesktopKey);
    if (withoutDesktop.size() == 1) {
        windowToBundleID_[id] = *withoutDesktop.begin();
        return;
    }
    // Since a single ordinary application was handled above, this is reached only when the desktop
    // is the sole entry, and the window is then mapped to it.
    if (openedBundleIDs_.size() == 1) {
        windowToBundleID_[id] = *openedBundleIDs_.begin();
        return;
    }
    // With several applications open, the last opened one takes the window if it has none yet, or
    // if the window is of kind 0.
    if (lastOpenedBundleID_ && openedBundleIDs_.contains(*lastOpenedBundleID_) &&
        (!anyWindowMapsTo(*lastOpenedBundleID_) || item.kind == 0)) {
        windowToBundleID_[id] = *lastOpenedBundleID_;
    }
}

// Compares by icon, then exact title, then title prefix, then area. For an application "Notes"
// with two icon-bearing windows, "Notes" at 300 by 200 beats "Notes - draft" at 900 by 700,
// because the title is settled before the area. On a full tie the earlier candidate stays.
std::optional<WindowTopologyItem> RemotePeerSession::pickPreferredPrimary(
    const std::vector<WindowTopologyItem>& candidates, const std::string& bundleID) const {
    if (candidates.empty()) return std::nullopt;
    std::string name;
    for (const RemoteAppSummary& app : remoteApps_) {
        if (app.bundle_id == bundleID) {
            name = app.name;
            break;
        }
    }
    const auto better = [&](const WindowTopologyItem& b, const WindowTopologyItem& a) {
        if (hasIcon(b) != hasIcon(a)) return hasIcon(b);
        if (!name.empty()) {
            const bool bEquals = trimmedText(b.title) == name;
            const bool aEquals = trimmedText(a.title) == name;
            if (bEquals != aEquals) return bEquals;
            const bool bBegins = trimmedText(b.title).starts_with(name);
            const bool aBegins = trimmedText(a.title).starts_with(name);
            if (bBegins != aBegins) return bBegins;
        }
        return area(b) > area(a);
    };
    WindowTopologyItem best = candidates.front();
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        if (better(candidates[i], best)) best = candidates[i];
    }
    return best;
}

// A popover has no dock icon of its own, so it needs the key of a window already bound: its
// parent's, then one of the same application, then any. Nothing is returned only when no window is
// bound at all.
std::optional<std::string> RemotePeerSession::popoverAppKey(const WindowTopologyItem& item) const {
    if (item.parent_window_id != 0) {
        if (const auto parent = windowToDockKey_.find(item.parent_window_id); parent != windowToDockKey_.end())
            return parent->second;
    }
    if (const auto bundle = windowToBundleID_.find(item.window_id); bundle != windowToBundleID_.end()) {
        const std::string key = appKey(bundle->second);
        if (anyWindowBoundTo(key)) return key;
        // The application's windows may all sit at their own window keys, leaving the application
        // key unbound; any one of those keys will do.
        for (const auto& [window, bound] : windowToDockKey_) {
            const auto mapped = windowToBundleID_.find(window);
            if (mapped != windowToBundleID_.end() && mapped->second == bundle->second) return bound;
        }
    }
    if (!windowToDockKey_.empty()) return windowToDockKey_.begin()->second;
    return std::nullopt;
}

// Describes the window to the proxy at the given key. A window of kind 2 is marked as an overlay
// when a known sibling under the same parent is clearly larger.
void RemotePeerSession::sendTopologySpec(const WindowTopologyItem& item, const std::string& key) {
    bool overlay = false;
    if (item.kind == 2) {
        for (const auto& [other, known] : knownWindows_) {
            if (other != item.window_id && known.kind == 2 && known.parent_window_id == item.parent_window_id &&
                area(known) > area(item) + kOverlayMargin) {
                overlay = true;
                break;
            }
        }
    }
    // Positions step right and down by 32 and repeat after eight windows, with sessions shifted by
    // 48. Session index 1 and slot 3 give x = 48 + 96 + 180 = 324 and y = 220 - 96 = 124.
    const std::int64_t slot = nextCascadeSlot_ % 8;
    const std::int64_t x = (sessionIndex_ % 5) * 48 + slot * 32 + 180;
    const std::int64_t y = 220 - slot * 32;
    sendTo(key, ParentToProxyControl{.kind = ParentKind::windowTopologyItem,
                                     .windowSpec = ParentToProxyWindowSpec{
                                         .windowID = item.window_id,
                                         .title = displayWindowTitle(item),
                                         .kind = item.kind,
                                         .parentWindowID = item.parent_window_id,
                                         .relX = item.rel_x,
                                         .relY = item.rel_y,
                                         .width = item.width,
                                         .height = item.height,
                                         .isOverlayPreview = overlay,
                                         .suggestedOriginX = static_cast<float>(x),
                                         .suggestedOriginY = static_cast<float>(y),
                                     }});
}

// Makes the key the window's only home. On a change of key the old proxy is told to close the
// window first, so that it is not shown twice. Callers with a window specification send it before
// this call, because binding the route lets the waiting frames go.
void RemotePeerSession::bindWindow(std::uint32_t windowID, const std::string& key) {
    if (const auto old = windowToDockKey_.find(windowID); old != windowToDockKey_.end() && old->second != key) {
        sendTo(old->second, ParentToProxyControl{.kind = ParentKind::closeWindow, .windowID = windowID});
        services_.dockProxyManager.noteWindowUnbound(windowID, old->second);
    }
    earlyFallbackTasks_.erase(windowID);
    windowToDockKey_[windowID] = key;
    services_.dockProxyManager.noteWindowBound(windowID, key);
    // The window's early frames go ahead of every later frame of the route.
    ipc().bindWindowRoute(id_, windowID, key);
}

// The pending fallback and the route are dropped even for a window without a key, since video may
// be held for a window that was never bound. Pass false for sendCloseToChild when the user closed
// the window in the proxy, which then needs no order to close it.
void RemotePeerSession::unbindWindow(std::uint32_t windowID, bool sendCloseToChild) {
    earlyFallbackTasks_.erase(windowID);
    ipc().unbindWindowRoute(id_, windowID);
    const auto bound = windowToDockKey_.find(windowID);
    if (bound == windowToDockKey_.end()) return;
    // Copied because the erase below destroys the entry, and the key is still needed for the
    // notice and the close.
    const std::string key = bound->second;
    windowToDockKey_.erase(bound);
    services_.dockProxyManager.noteWindowUnbound(windowID, key);
    if (sendCloseToChild) sendTo(key, ParentToProxyControl{.kind = ParentKind::closeWindow, .windowID = windowID});
}

// Forgets the mapping of a window the host no longer lists. The mapping goes first, so that
// anyWindowMapsTo sees only the remaining windows; when there are none, the application loses its
// primary, its opened state and its dock icon at once, without the grace period.
void RemotePeerSession::dropBundleOfVanished(std::uint32_t windowID) {
    const auto mapped = windowToBundleID_.find(windowID);
    if (mapped == windowToBundleID_.end()) return;
    const std::string bundle = mapped->second;
    windowToBundleID_.erase(mapped);
    if (const auto primary = primaryWindowByBundleID_.find(bundle);
        primary != primaryWindowByBundleID_.end() && primary->second == windowID)
        primaryWindowByBundleID_.erase(primary);
    if (!anyWindowMapsTo(bundle)) {
        primaryWindowByBundleID_.erase(bundle);
        openedBundleIDs_.erase(bundle);
        services_.dockProxyManager.removeDockIcon(appKey(bundle));
    }
}

// Takes the host's complete window list, not a change to it: whatever is absent is removed. The
// steps depend on their order: vanished windows free their keys, the rest get applications, each
// application gets a primary, and only then are keys chosen and windows bound, with popovers last.
void RemotePeerSession::reconcileRemoteWindows(std::vector<WindowTopologyItem> windows) {
    for (WindowTopologyItem& item : windows) {
        if (item.kind == 1 && item.parent_window_id != 0 && !hasIcon(item) &&
            (item.width < kPopoverSide || item.height < kPopoverSide)) {
            item.kind = 2;
            // hasIcon is also false for an empty text; the reset turns that into no text.
            item.icon_png_b64.reset();
        }
    }
    std::set<std::uint32_t> listed;
    for (const WindowTopologyItem& item : windows) listed.insert(item.window_id);
    // The mark of a closed window lasts only as long as the host lists it, so an id that comes
    // back after an absence is shown again.
    std::erase_if(locallyClosedWindows_, [&](std::uint32_t id) { return !listed.contains(id); });
    publishLocallyClosed();

    // Bound windows are checked as well as known ones, because early video can bind a window
    // before any topology names it. The ids are gathered first since the removal below erases from
    // both maps.
    std::set<std::uint32_t> vanished;
    for (const auto& [id, item] : knownWindows_)
        if (!listed.contains(id)) vanished.insert(id);
    for (const auto& [id, key] : windowToDockKey_)
        if (!listed.contains(id)) vanished.insert(id);
    for (const std::uint32_t id : vanished) {
        knownWindows_.erase(id);
        unbindWindow(id, true);
        services_.dockProxyManager.removeDockIcon(winKey(id));
        dropBundleOfVanished(id);
    }

    // Windows of kind 0 are mapped first, so that the others can inherit the application of such a
    // parent wherever it stands in the list.
    for (const WindowTopologyItem& item : windows)
        if (item.kind == 0) bindBundleID(item);
    for (const WindowTopologyItem& item : windows)
        if (item.kind != 0) bindBundleID(item);

    // Kept from before the regrouping, so that the icon updates below can tell whether a window
    // has just become primary.
    const std::map<std::string, std::uint32_t> previousPrimaries = primaryWindowByBundleID_;

    std::map<std::string, std::vector<WindowTopologyItem>> groups;
    for (const WindowTopologyItem& item : windows) {
        if (item.kind != 0 && item.kind != 1) continue;
        const auto bundle = windowToBundleID_.find(item.window_id);
        // Windows without an application gather under the empty string, which the choice of
        // primaries skips.
        groups[bundle == windowToBundleID_.end() ? std::string() : bundle->second].push_back(item);
    }
    std::erase_if(primaryWindowByBundleID_, [&](const auto& entry) {
        const auto group = groups.find(entry.first);
        return group == groups.end() || group->second.empty();
    });
    for (const auto& [bundle, group] : groups) {
        if (bundle.empty() || bundle == kFullDesktopKey) continue;
        const std::string key = appKey(bundle);
        // A window already at the application's key stays primary even if a better candidate has
        // appeared; otherwise the proxy would change windows under the user.
        const auto boundHere = std::find_if(group.begin(), group.end(), [&](const WindowTopologyItem& item) {
            const auto bound = windowToDockKey_.find(item.window_id);
            return bound != windowToDockKey_.end() && bound->second == key;
        });
        if (boundHere != group.end()) {
            primaryWindowByBundleID_[bundle] = boundHere->window_id;
            continue;
        }
        // Windows already bound to another key are no candidates, so a window on show is not moved
        // to a different proxy. With no candidates left, the earlier primary entry stands.
        std::vector<WindowTopologyItem> candidates;
        for (const WindowTopologyItem& item : group)
            if (!windowToDockKey_.contains(item.window_id)) candidates.push_back(item);
        const auto primaryKind0 = std::find_if(candidates.begin(), candidates.end(),
                                               [](const WindowTopologyItem& item) { return item.kind == 0; });
        if (primaryKind0 != candidates.end()) {
            primaryWindowByBundleID_[bundle] = primaryKind0->window_id;
        } else if (const auto picked = pickPreferredPrimary(candidates, bundle)) {
            primaryWindowByBundleID_[bundle] = picked->window_id;
        }
    }

    auto& manager = services_.dockProxyManager;
    std::vector<std::uint32_t> newWindows;
    for (const WindowTopologyItem& item : windows) {
        // Popovers wait for the second loop, because they borrow the key of a window bound in this
        // one.
        if (item.kind == 2) continue;
        const std::uint32_t id = item.window_id;
        std::optional<WindowTopologyItem> old;
        if (const auto known = knownWindows_.find(id); known != knownWindows_.end()) old = known->second;
        knownWindows_[id] = item;
        // The window is still recorded as known, but gets no icon, specification or route, so a
        // repeated topology does not bring back what the user closed.
        if (locallyClosedWindows_.contains(id)) continue;
        const std::string title = displayWindowTitle(item);
        const auto mapped = windowToBundleID_.find(id);
        const std::optional<std::string> bundle =
            mapped == windowToBundleID_.end() ? std::nullopt : std::optional<std::string>(mapped->second);
        const bool wasBound = windowToDockKey_.contains(id);
        std::string key;
        if (id == kFullDesktopWindowID) {
            key = appKey(kFullDesktopKey);
            const auto cached = compositedIcons_.find(kFullDesktopKey);
            const QImage icon = cached != compositedIcons_.end() ? cached->second : resolveCompositedIcon(item);
            openedBundleIDs_.insert(kFullDesktopKey);
            manager.ensureDockIcon(key, title, icon);
        } else {
            // An existing binding wins, then the application's key for its primary window; any
            // other window gets a key and a dock icon of its own.
            if (const auto bound = windowToDockKey_.find(id); bound != windowToDockKey_.end()) {
                key = bound->second;
            } else if (bundle && primaryWindowByBundleID_.contains(*bundle) &&
                       primaryWindowByBundleID_.at(*bundle) == id) {
                key = appKey(*bundle);
            } else {
                key = winKey(id);
            }
            const std::string_view trimmedTitle = trimmedText(item.title);
            if (bundle && key == appKey(*bundle)) {
                // The window is now represented by the application's icon, and an entry under its
                // own key would be a second one.
                manager.removeDockIcon(winKey(id));
                openedBundleIDs_.insert(*bundle);
                const auto previous = previousPrimaries.find(*bundle);
                const bool wasPrimary = previous != previousPrimaries.end() && previous->second == id;
                if (hasIcon(item)) {
                    const QImage icon = resolveCompositedIcon(item);
                    manager.ensureDockIcon(key, title, icon);
                    // Topologies repeat, so the picture is pushed again only when its text has
                    // changed or this window was not the primary before.
                    if (!(old && hasIcon(*old) && old->icon_png_b64 == item.icon_png_b64 && wasPrimary))
                        manager.updateIcon(icon, key);
                    if (!trimmedTitle.empty()) manager.updateTitle(title, key);
                } else if (containsIgnoringCase(*bundle, "AppEx")) {
                    manager.ensureDockIcon(key, title, resolveCompositedIcon(item));
                    if (!trimmedTitle.empty()) manager.updateTitle(title, key);
                } else {
                    std::string appTitle = title;
                    if (const RemoteAppSummary* app = remoteAppNamed(*bundle); app && !app->name.empty())
                        appTitle = app->name;
                    const auto cached = compositedIcons_.find(*bundle);
                    const QImage icon = cached != compositedIcons_.end() ? cached->second : resolveCompositedIcon(item);
                    manager.ensureDockIcon(key, appTitle, icon);
                    // The dock may still show a picture from this window's former icon or from
                    // another primary, so the application's icon is put back.
                    if ((old && hasIcon(*old)) || (previous != previousPrimaries.end() && previous->second != id))
                        manager.updateIcon(icon, key);
                }
            } else {
                const QImage icon = resolveCompositedIcon(item);
                manager.ensureDockIcon(key, title, icon);
                if (hasIcon(item) && (!old || !hasIcon(*old) || old->icon_png_b64 != item.icon_png_b64))
                    manager.updateIcon(icon, key);
                if (old && old->title != item.title && !trimmedTitle.empty()) manager.updateTitle(title, key);
            }
        }
        // The slot moves on before the specification is built, so neighbouring new windows get
        // different positions; a window already bound uses up no slot.
        if (!wasBound) ++nextCascadeSlot_;
        sendTopologySpec(item, key);
        bindWindow(id, key);
        // What follows is for windows first listed now. One bound by early video is not yet known,
        // so it counts as new here.
        if (id == kFullDesktopWindowID || old) continue;
        newWindows.push_back(id);
        const double now = nowSeconds();
        const auto pending = pendingActivationUntilByAppKey_.find(key);
        const double until = pending == pendingActivationUntilByAppKey_.end() ? 0 : pending->second;
        // Focus is taken only if an activation is pending for the key or one of this session's
        // proxies may already be in front, so a remote window does not interrupt other work. The
        // deadline is pushed on each time: at 99.0 with a deadline of 100.0 it becomes 101.5.
        // Without a child process only the deadline is kept.
        if (now <= until || manager.isQuorviOrProxyFrontmost(id_ + "::")) {
            pendingActivationUntilByAppKey_[key] = now + kActivationPeriod;
            if (ipc().childPID(key)) manager.activateAndFocus(key, id, now <= until);
        }
    }

    for (const WindowTopologyItem& item : windows) {
        if (item.kind != 2) continue;
        knownWindows_[item.window_id] = item;
        if (locallyClosedWindows_.contains(item.window_id)) continue;
        // A popover that finds no key stays known but unbound, and is tried again with the next
        // topology.
        if (const auto key = popoverAppKey(item)) {
            sendTopologySpec(item, *key);
            bindWindow(item.window_id, *key);
        }
    }

    for (const std::uint32_t id : newWindows) startKeyframeNudges(id);

    const double now = nowSeconds();
    const auto openedLongAgo = [&](const std::string& bundle) {
        const auto at = lastOpenedAtByBundleID_.find(bundle);
        // An application with no recorded opening counts as opened at time 0, not just now, so it
        // is not given a fresh grace period.
        return now - (at == lastOpenedAtByBundleID_.end() ? 0.0 : at->second) >= kOpenedGrace;
    };
    if (windows.empty()) {
        // The loop runs over a copy because it erases from the set itself.
        for (const std::string& bundle : std::set<std::string>(openedBundleIDs_)) {
            if (!openedLongAgo(bundle)) continue;
            manager.removeDockIcon(appKey(bundle));
            openedBundleIDs_.erase(bundle);
        }
        primaryWindowByBundleID_.clear();
    } else {
        for (const std::string& bundle : std::set<std::string>(openedBundleIDs_)) {
            if (anyWindowBoundTo(appKey(bundle)) || !openedLongAgo(bundle)) continue;
            manager.removeDockIcon(appKey(bundle));
            // The opened state outlives the icon while a window still maps to the application, for
            // instance one bound under its own key, because bindBundleID relies on it for later
            // windows.
            if (!anyWindowMapsTo(bundle)) openedBundleIDs_.erase(bundle);
        }
    }
    recomputeOpenWindowCount();
}

// Asks twice for a keyframe, so that a new window does not stay blank if its first one was missed.
// The timers are detached and may outlast the session, so each callback checks the guarded pointer
// before touching anything; the timers pointer too is used only after that check.
void RemotePeerSession::startKeyframeNudges(std::uint32_t windowID) {
    const QPointer<RemotePeerSession> self(this);
    Timers* timers = &services_.timers;
    timers
        ->after(kFirstNudge,
                [self, timers, windowID] {
                    if (!self) return;
                    self->nudgeKeyframe(windowID);
                    timers->after(kSecondNudge, [self, windowID] {
                             if (self) self->nudgeKeyframe(windowID);
                         })
                        .detach();
                })
        .detach();
}

// The state is checked when the timer fires, not when it was set: by then the session may have
// dropped, the window may be gone or closed, or its video may have arrived.
void RemotePeerSession::nudgeKeyframe(std::uint32_t windowID) const {
    if (phase_.kind != RemoteSessionPhase::Kind::connected || !knownWindows_.contains(windowID) ||
        locallyClosedWindows_.contains(windowID) || ipc().hasSeenVideo(id_, windowID))
        return;
    services_.core.request_keyframe(bridge_->runtime(), windowID);
}

// The window is marked closed before anything is taken down, so that late video and the next
// topology leave it alone. Its direct children go with it; their proxies are told to close them,
// while the closed window itself needs no such message.
void RemotePeerSession::handleWindowClosedByUser(std::uint32_t closedID) {
    auto& manager = services_.dockProxyManager;
    locallyClosedWindows_.insert(closedID);
    unbindWindow(closedID, false);
    manager.removeDockIcon(winKey(closedID));
    // unbindWindow does not touch knownWindows_, which keeps this iteration valid; a change there
    // must preserve that.
    for (const auto& [child, item] : knownWindows_) {
        if (item.parent_window_id != closedID || child == closedID) continue;
        locallyClosedWindows_.insert(child);
        windowToBundleID_.erase(child);
        unbindWindow(child, true);
        manager.removeDockIcon(winKey(child));
    }
    publishLocallyClosed();
    services_.core.stop_remote_session(bridge_->runtime(), closedID);
    if (const auto mapped = windowToBundleID_.find(closedID); mapped != windowToBundleID_.end()) {
        const std::string bundle = mapped->second;
        windowToBundleID_.erase(mapped);
        if (const auto primary = primaryWindowByBundleID_.find(bundle);
            primary != primaryWindowByBundleID_.end() && primary->second == closedID)
            primaryWindowByBundleID_.erase(primary);
        // Closed windows are not counted, so the application's icon goes with its last visible
        // window even if the host still lists others.
        if (!anyWindowMapsTo(bundle, true)) {
            primaryWindowByBundleID_.erase(bundle);
            openedBundleIDs_.erase(bundle);
            manager.removeDockIcon(appKey(bundle));
        }
    }
    // Repeated outside the mapping branch, so the desktop's icon goes even when its window had no
    // mapping.
    if (closedID == kFullDesktopWindowID) {
        openedBundleIDs_.erase(kFullDesktopKey);
        manager.removeDockIcon(appKey(kFullDesktopKey));
    }
    recomputeOpenWindowCount();
}

// Composed once and stored under the desktop's key, where reconcileRemoteWindows looks too, so
// both ways of opening the desktop show the same picture.
QImage RemotePeerSession::fullDesktopIcon() {
    if (const auto cached = compositedIcons_.find(kFullDesktopKey); cached != compositedIcons_.end())
        return cached->second;
    QImage icon = services_.icons.compositeWithQuorviBadge(services_.desktopImage);
    compositedIcons_[kFullDesktopKey] = icon;
    return icon;
}

// Video can overtake the topology that would bind its window. The desktop can be bound at once
// because its application is known from the id; any other window waits a moment for the topology.
void RemotePeerSession::handleEarlyVideo(std::uint32_t windowID) {
    if (locallyClosedWindows_.contains(windowID)) return;
    if (const auto bound = windowToDockKey_.find(windowID); bound != windowToDockKey_.end()) {
        // Bound while the frame was on its way: the route takes what waits.
        ipc().bindWindowRoute(id_, windowID, bound->second);
        return;
    }
    if (windowID == kFullDesktopWindowID) {
        std::string title;
        if (const RemoteAppSummary* app = remoteAppNamed(kFullDesktopKey)) title = app->name;
        if (title.empty()) title = L10n::f("device.full_desktop_short", alias_);
        const std::string key = appKey(kFullDesktopKey);
        openedBundleIDs_.insert(kFullDesktopKey);
        windowToBundleID_[windowID] = kFullDesktopKey;
        services_.dockProxyManager.ensureDockIcon(key, title, fullDesktopIcon());
        bindWindow(windowID, key);
        recomputeOpenWindowCount();
        return;
    }
    // One task per window: further frames neither add a second nor restart the delay.
    if (earlyFallbackTasks_.contains(windowID)) return;
    const QPointer<RemotePeerSession> self(this);
    earlyFallbackTasks_[windowID] = services_.timers.after(kEarlyFallbackDelay, [self, windowID] {
        if (self) self->runEarlyFallback(windowID);
    });
}

// Binds a window on a guess, but only while no window at all is bound; once one is, a topology or
// an earlier guess has done its work and this window is left to the next topology.
void RemotePeerSession::runEarlyFallback(std::uint32_t windowID) {
    earlyFallbackTasks_.erase(windowID);
    if (locallyClosedWindows_.contains(windowID) || windowToDockKey_.contains(windowID) || !windowToDockKey_.empty())
        return;
    if (!ipc().hasEarlyVideo(id_, windowID)) return;
    // The guess is the last opened application, else the first of the opened ones, else a general
    // key.
    std::string bundle = kFallbackBundle;
    if (lastOpenedBundleID_) {
        bundle = *lastOpenedBundleID_;
    } else if (!openedBundleIDs_.empty()) {
        bundle = *openedBundleIDs_.begin();
    }
    const std::string key = appKey(bundle);
    std::string title;
    if (const RemoteAppSummary* app = remoteAppNamed(bundle)) title = app->name;
    if (title.empty()) title = L10n::t("device.remote_window");
    const auto cached = compositedIcons_.find(bundle);
    const QImage icon =
        cached != compositedIcons_.end() ? cached->second : services_.icons.compositeWithQuorviBadge(std::nullopt);
    services_.dockProxyManager.ensureDockIcon(key, title, icon);
    // The mapping makes the guess last: the next topology finds this window at the application's
    // key and keeps it as the primary.
    windowToBundleID_[windowID] = bundle;
    bindWindow(windowID, key);
    recomputeOpenWindowCount();
}

}  // namespace quorvi::app
