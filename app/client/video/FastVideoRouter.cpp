/*
 * Maps window ids to renderers and remembers the size of each window's latest packet, next to a
 * set of suppressed ids, all guarded by lock_. A packet finds or makes its entry under the lock,
 * then is enqueued through a copied pointer once the lock is released. Renderers being dropped are
 * likewise moved out of the map first, so that their destructors run unlocked.
 */
#include "app/client/video/FastVideoRouter.hpp"

#include <string>
#include <utility>
#include <vector>

namespace quorvi::app::video {

std::shared_ptr<FastVideoRouter> FastVideoRouter::create(const SteadyClock& steady, const WallClock& wall,
                                                         VideoMemoryBudget& budget) {
    // The constructor is private, so make_shared cannot reach it. Shared ownership is needed for
    // weak_from_this in makeRendererLocked.
    return std::shared_ptr<FastVideoRouter>(new FastVideoRouter(steady, wall, budget));
}

std::shared_ptr<VideoDisplayRenderer> FastVideoRouter::makeRendererLocked(std::uint32_t windowID) {
    // The renderer starts with the jitter mode and its keyframe closure: nothing of it is called
    // under the lock.
    std::function<void()> requestKeyframe;
    // A callback that is already set is copied into the renderer, which keeps that copy. Otherwise
    // the closure looks it up at each request, so one set later is still found. It holds the
    // router weakly, since the router owns the renderer and a strong pointer would make a cycle.
    if (onRequestKeyframe_) {
        requestKeyframe = [fn = onRequestKeyframe_, windowID] { fn(windowID); };
    } else {
        requestKeyframe = [weak = weak_from_this(), windowID] {
            const auto router = weak.lock();
            if (!router) return;
            std::function<void(std::uint32_t)> fn;
            {
                std::lock_guard lock(router->lock_);
                fn = router->onRequestKeyframe_;
            }
            if (fn) fn(windowID);
        };
    }
    return std::make_shared<VideoDisplayRenderer>(steady_, wall_, isWanMode_, std::move(requestKeyframe), budget_);
}

bool FastVideoRouter::admitsNewWindowLocked(bool& warn) {
    if (entries_.size() < maxWindows) return true;
    // The exchange returns the old value, so warn is true for the first refusal and false for
    // later ones.
    warn = !std::exchange(warnedRefusal_, true);
    return false;
}

void FastVideoRouter::warnRefused(std::uint32_t windowID) {
    budget_.warn("window " + std::to_string(windowID) + " refused: " + std::to_string(maxWindows) +
                 " windows already play; the video of further new windows is dropped");
}

bool FastVideoRouter::routeAndEnqueue(EncodedVideoPacket packet) {
    return routeAndEnqueue(std::make_shared<const EncodedVideoPacket>(std::move(packet)));
}

bool FastVideoRouter::routeAndEnqueue(VideoPacketRef shared) {
    if (!shared) return false;
    std::shared_ptr<VideoDisplayRenderer> renderer;
    bool mustSync = true;
    bool warn = false;
    {
        std::lock_guard lock(lock_);
        if (suppressedWindowIDs_.contains(shared->windowID)) return false;
        auto found = entries_.find(shared->windowID);
        if (found != entries_.end()) {
            Entry& entry = found->second;
            // Compared before the new size is stored; the other way round the sizes would always
            // match. A window new to the map keeps the initial true.
            mustSync = !(entry.hasSyncedWindow && entry.width == shared->width && entry.height == shared->height);
            entry.width = shared->width;
            entry.height = shared->height;
            renderer = entry.renderer;
        } else if (admitsNewWindowLocked(warn)) {
            renderer = makeRendererLocked(shared->windowID);
            entries_.emplace(shared->windowID, Entry{renderer, shared->width, shared->height, false});
        }
    }
    if (!renderer) {
        if (warn) warnRefused(shared->windowID);
        return false;
    }
    renderer->enqueue(std::move(shared));
    return mustSync;
}

void FastVideoRouter::markWindowSynced(std::uint32_t windowID, std::uint16_t width, std::uint16_t height) {
    std::lock_guard lock(lock_);
    auto found = entries_.find(windowID);
    if (found == entries_.end()) return;
    // A late confirmation does not count: if a 1024x768 packet came while the window was being
    // made 800x600, confirming 800x600 leaves it unsynced and the next packet asks again.
    found->second.hasSyncedWindow = found->second.width == width && found->second.height == height;
}

std::shared_ptr<VideoDisplayRenderer> FastVideoRouter::renderer(std::uint32_t windowID) {
    bool warn = false;
    {
        std::lock_guard lock(lock_);
        // The suppression is lifted even when the bound then refuses a renderer.
        suppressedWindowIDs_.erase(windowID);
        auto found = entries_.find(windowID);
        if (found != entries_.end()) return found->second.renderer;
        if (admitsNewWindowLocked(warn)) {
            auto renderer = makeRendererLocked(windowID);
            entries_.emplace(windowID, Entry{renderer, 0, 0, false});
            return renderer;
        }
    }
    if (warn) warnRefused(windowID);
    return nullptr;
}

void FastVideoRouter::setWanJitterMode(bool wan) {
    std::vector<std::shared_ptr<VideoDisplayRenderer>> renderers;
    {
        std::lock_guard lock(lock_);
        isWanMode_ = wan;
        // The mode is stored and the renderers are listed under one lock, so a renderer made later
        // starts with the new mode and an earlier one is in the list.
        for (const auto& [id, entry] : entries_) renderers.push_back(entry.renderer);
    }
    for (const auto& renderer : renderers) renderer->setWanJitterMode(wan);
}

void FastVideoRouter::unsuppressAll() {
    std::lock_guard lock(lock_);
    suppressedWindowIDs_.clear();
    // Forgetting the confirmations makes the next packet of each window ask for its proxy window
    // again.
    for (auto& [id, entry] : entries_) entry.hasSyncedWindow = false;
}

void FastVideoRouter::clear() {
    // Released outside the lock: a renderer's end waits for its queue, whose work may take the lock.
    std::map<std::uint32_t, Entry> released;
    {
        std::lock_guard lock(lock_);
        released.swap(entries_);
        suppressedWindowIDs_.clear();
    }
}

void FastVideoRouter::suppressWindow(std::uint32_t windowID) {
    std::shared_ptr<VideoDisplayRenderer> released;
    {
        std::lock_guard lock(lock_);
        // Both steps share one lock, so no packet can make a new renderer between them. The old
        // one is released when the method returns, after the lock.
        suppressedWindowIDs_.insert(windowID);
        if (auto node = entries_.extract(windowID)) released = std::move(node.mapped().renderer);
    }
}

// Leaves the suppressed set alone, so a window that is not suppressed gets a new renderer with its
// next packet.
void FastVideoRouter::removeWindow(std::uint32_t windowID) {
    std::shared_ptr<VideoDisplayRenderer> released;
    {
        std::lock_guard lock(lock_);
        if (auto node = entries_.extract(windowID)) released = std::move(node.mapped().renderer);
    }
}

void FastVideoRouter::setOnRequestKeyframe(std::function<void(std::uint32_t)> fn) {
    std::lock_guard lock(lock_);
    onRequestKeyframe_ = std::move(fn);
}

}  // namespace quorvi::app::video
