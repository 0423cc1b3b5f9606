/*
 * Carries control messages and video packets to the channel of their app key, and keeps them
 * within limits while there is none. A packet whose window has no route waits in its session's
 * early buffer; bindWindowRoute moves it on to the app, where it is queued on the outlet or kept
 * in `pending_` until attachChannel. One mutex guards these tables, and channels and notifiers are
 * called after it is released. While an outlet's `backlog` is set, a thread is emptying its queue
 * and other senders append to that queue, which keeps the order.
 */
#include "app/proxy/ProxyRouteTable.hpp"

#include <algorithm>
#include <utility>

namespace quorvi::app {

namespace {

// Bit 0 of `flags` marks a keyframe, whatever the other bits are: 3 is one, 2 is not.
bool isKeyframe(const EncodedVideoPacket& packet) { return (packet.flags & 1u) != 0; }

std::string routeKey(const std::string& sessionID, std::uint32_t windowID) {
    return sessionID + "::" + std::to_string(windowID);
}

}  // namespace

ProxyRouteTable::~ProxyRouteTable() { stop(); }

// Capacity, not size, is charged, because that is the memory the packet holds: 100 bytes in a
// buffer with room for 4096 count as 4096.
std::size_t ProxyRouteTable::frameCost(const EncodedVideoPacket& packet) {
    // The packet, its bytes and the shared pointer's control block.
    return sizeof(EncodedVideoPacket) + packet.data.capacity() + 64;
}

void ProxyRouteTable::send(ChildChannel& channel, const Item& item) {
    if (const auto* control = std::get_if<ParentToProxyControl>(&item)) {
        channel.sendControl(*control);
    } else {
        channel.sendVideo(std::get<SharedVideoPacket>(item));
    }
}

void ProxyRouteTable::keepVideoLocked(KeptVideo& kept, SharedVideoPacket packet) {
    // A keyframe can be decoded without the frames before it, so it replaces what was kept. Their
    // bytes leave the shared count first, which makes room for it.
    if (isKeyframe(*packet)) {
        pendingVideoBytes_ -= kept.bytes;
        kept.frames.clear();
        kept.bytes = 0;
    }
    const std::size_t cost = frameCost(*packet);
    // A packet over this window's frame limit, or over the byte budget that the waiting packets of
    // all apps share, is dropped; those already kept stay.
    if (kept.frames.size() >= kPendingVideoLimit || pendingVideoBytes_ + cost > kPendingVideoBytes) return;
    kept.frames.push_back(std::move(packet));
    kept.bytes += cost;
    pendingVideoBytes_ += cost;
}

// Has to run before a Pending is erased or moved from; otherwise the shared byte count would stay
// too high and later packets would be refused for memory already freed.
void ProxyRouteTable::forgetKeptLocked(const Pending& pending) {
    for (const auto& [windowID, kept] : pending.video) pendingVideoBytes_ -= kept.bytes;
}

void ProxyRouteTable::keepLocked(const std::string& appKey, Item&& item) {
    Pending& pending = pending_[appKey];
    if (auto* control = std::get_if<ParentToProxyControl>(&item)) {
        if (pending.controls.size() < kPendingControlLimit) pending.controls.push_back(std::move(*control));
        return;
    }
    auto packet = std::get<SharedVideoPacket>(std::move(item));
    auto& kept = pending.video[packet->windowID];
    keepVideoLocked(kept, std::move(packet));
}

// Either stores the item and returns null, or leaves it alone and returns the channel; the caller
// then sends its own copy after releasing the mutex. An app key is in `pending_` only while it has
// no outlet.
std::shared_ptr<ChildChannel> ProxyRouteTable::placeLocked(const std::string& appKey, Item&& item) {
    const auto outlet = outlets_.find(appKey);
    if (outlet == outlets_.end()) {
        keepLocked(appKey, std::move(item));
        return nullptr;
    }
    // While another thread is draining, a direct send could overtake the items still queued.
    if (outlet->second->backlog) {
        outlet->second->queue.push_back(std::move(item));
        return nullptr;
    }
    return outlet->second->channel;
}

// Runs without the mutex held, on the thread that set `backlog`. Items that arrive during the
// sending collect in the queue for the next round. The flag is cleared under the same lock that
// finds the queue empty, so nothing can be queued in between and left behind.
void ProxyRouteTable::drain(const std::shared_ptr<Outlet>& outlet) {
    std::vector<Item> batch;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // An outlet that was detached or replaced gets no further batch, but one already taken
            // out is still sent to its end.
            if (outlet->gone || outlet->queue.empty()) {
                outlet->backlog = false;
                outlet->queue.clear();
                return;
            }
            batch.swap(outlet->queue);
        }
        for (const Item& item : batch) send(*outlet->channel, item);
        batch.clear();
    }
}

void ProxyRouteTable::sendControl(const ParentToProxyControl& message, const std::string& appKey) {
    std::shared_ptr<ChildChannel> channel;
    {
        std::lock_guard lock(mutex_);
        const auto outlet = outlets_.find(appKey);
        if (outlet != outlets_.end() && !outlet->second->backlog) {
            channel = outlet->second->channel;
        } else {
            placeLocked(appKey, Item{message});
        }
    }
    if (channel) channel->sendControl(message);
}

void ProxyRouteTable::sendVideoPacket(SharedVideoPacket packet, const std::string& appKey,
                                      const std::optional<std::string>& sessionID) {
    if (!packet) return;
    std::shared_ptr<ChildChannel> channel;
    {
        std::lock_guard lock(mutex_);
        if (sessionID) sessions_[*sessionID].seen.insert(packet->windowID);
        channel = placeLocked(appKey, Item{packet});
    }
    if (channel) channel->sendVideo(packet);
}

bool ProxyRouteTable::forwardVideoPacketFast(const std::string& sessionID, const SharedVideoPacket& packet) {
    if (!packet) return false;
    std::shared_ptr<ChildChannel> channel;
    {
        std::lock_guard lock(mutex_);
        const auto session = sessions_.find(sessionID);
        // Without a route nothing is stored and no session is created, so the caller can still
        // give the same packet to routeVideoPacket.
        if (session == sessions_.end()) return false;
        const auto route = session->second.routes.find(packet->windowID);
        if (route == session->second.routes.end()) return false;
        session->second.seen.insert(packet->windowID);
        channel = placeLocked(route->second, Item{packet});
    }
    if (channel) channel->sendVideo(packet);
    return true;
}

VideoRouteOutcome ProxyRouteTable::routeVideoPacket(const std::string& sessionID, SharedVideoPacket packet) {
    if (!packet) return VideoRouteOutcome::dropped;
    const std::uint32_t windowID = packet->windowID;
    std::shared_ptr<ChildChannel> channel;
    std::function<void(std::uint32_t)> notifier;
    bool heldFirst = false;
    {
        std::lock_guard lock(mutex_);
        Session& session = sessions_[sessionID];
        const auto route = session.routes.find(windowID);
        if (route != session.routes.end()) {
            session.seen.insert(windowID);
            channel = placeLocked(route->second, Item{packet});
        } else {
            if (session.locallyClosed.contains(windowID)) return VideoRouteOutcome::dropped;
            const std::size_t cost = frameCost(*packet);
            const SteadyTime now = clock_.now();
            auto buffer = session.early.find(windowID);
            const bool fresh = buffer == session.early.end();
            if (fresh) {
                // A new buffer is charged kEarlyBufferCost on top of its first packet, so that
                // many windows with little video use up the session's budget too.
                if (!earlyRoomLocked(session, kEarlyBufferCost + cost, now)) {
                    pruneLocked(sessionID);
                    return VideoRouteOutcome::dropped;
                }
                buffer = session.early.emplace(windowID, EarlyBuffer{}).first;
                session.earlyBytes += kEarlyBufferCost;
            } else if (isKeyframe(*packet)) {
                session.earlyBytes -= buffer->second.bytes;
                buffer->second.frames.clear();
                buffer->second.bytes = 0;
            }
            EarlyBuffer& early = buffer->second;
            // Stamped before the room check below, because that check may sweep out stale buffers.
            // With an old stamp the sweep could erase this very buffer, and `early` would refer to
            // nothing.
            early.lastFrameAt = now;
            if (early.frames.size() >= kEarlyVideoLimit || !earlyRoomLocked(session, cost, now)) {
                return VideoRouteOutcome::dropped;
            }
            early.frames.push_back(std::move(packet));
            early.bytes += cost;
            session.earlyBytes += cost;
            // The packet that opened the buffer goes on to the notifier; later ones are held
            // without another call.
            if (!fresh) return VideoRouteOutcome::held;
            notifier = session.notifier;
            heldFirst = true;
        }
    }
    if (heldFirst) {
        // The mutex is free here, so the notifier may bind the window's route from within the
        // call.
        if (notifier) notifier(windowID);
        return VideoRouteOutcome::heldFirst;
    }
    // `channel` is null if placeLocked stored the packet, which counts as routed too.
    if (channel) channel->sendVideo(packet);
    return VideoRouteOutcome::routed;
}

void ProxyRouteTable::bindWindowRoute(const std::string& sessionID, std::uint32_t windowID,
                                      const std::string& appKey) {
    std::shared_ptr<Outlet> drainer;
    {
        std::lock_guard lock(mutex_);
        Session& session = sessions_[sessionID];
        // The route is set and the early packets are moved under one lock, so a packet that
        // arrives later cannot get ahead of them.
        session.routes[windowID] = appKey;
        const auto buffer = session.early.find(windowID);
        if (buffer == session.early.end()) return;
        std::vector<SharedVideoPacket> frames = std::move(buffer->second.frames);
        // The buffer's `bytes` still holds the full cost after its frames were moved out, so the
        // session's count comes down by the right amount.
        dropEarlyLocked(session, windowID);
        if (frames.empty()) return;
        session.seen.insert(windowID);
        const auto outlet = outlets_.find(appKey);
        if (outlet == outlets_.end()) {
            for (auto& frame : frames) keepLocked(appKey, Item{std::move(frame)});
            return;
        }
        Outlet& target = *outlet->second;
        for (auto& frame : frames) target.queue.emplace_back(std::move(frame));
        // The thread already draining will pick up the frames just appended; a second drain beside
        // it would break the order.
        if (target.backlog) return;
        target.backlog = true;
        drainer = outlet->second;
    }
    drain(drainer);
}

bool ProxyRouteTable::hasSeenVideo(const std::string& sessionID, std::uint32_t windowID) const {
    std::lock_guard lock(mutex_);
    const auto session = sessions_.find(sessionID);
    return session != sessions_.end() && session->second.seen.contains(windowID);
}

// `earlyBytes` is the sum of the buffers' bytes plus one kEarlyBufferCost for each buffer.
// Dropping one whose frames cost 3000 and 2000 takes off 5000 and that fixed cost.
void ProxyRouteTable::dropEarlyLocked(Session& session, std::uint32_t windowID) {
    const auto buffer = session.early.find(windowID);
    if (buffer == session.early.end()) return;
    session.earlyBytes -= buffer->second.bytes + kEarlyBufferCost;
    session.early.erase(buffer);
}

bool ProxyRouteTable::earlyRoomLocked(Session& session, std::size_t bytes, SteadyTime now) {
    if (session.earlyBytes + bytes <= kEarlyBytesPerSession) return true;
    // Sweeping at most once per interval keeps a full session from scanning its buffers for each
    // packet it refuses.
    if (session.lastSweepAt && now - *session.lastSweepAt < kEarlySweepInterval) return false;
    session.lastSweepAt = now;
    std::erase_if(session.early, [&](const auto& entry) {
        if (now - entry.second.lastFrameAt < kEarlyStaleAfter) return false;
        session.earlyBytes -= entry.second.bytes + kEarlyBufferCost;
        return true;
    });
    return session.earlyBytes + bytes <= kEarlyBytesPerSession;
}

// Erases a session that holds nothing more. References to it dangle afterwards, so callers do this
// as their last step with the session.
void ProxyRouteTable::pruneLocked(const std::string& sessionID) {
    const auto session = sessions_.find(sessionID);
    if (session == sessions_.end()) return;
    const Session& s = session->second;
    if (s.routes.empty() && s.seen.empty() && s.early.empty() && s.locallyClosed.empty() && !s.notifier) {
        sessions_.erase(session);
    }
}

void ProxyRouteTable::unbindWindowRoute(const std::string& sessionID, std::uint32_t windowID) {
    std::lock_guard lock(mutex_);
    const auto session = sessions_.find(sessionID);
    if (session == sessions_.end()) return;
    Session& s = session->second;
    s.seen.erase(windowID);
    dropEarlyLocked(s, windowID);
    const auto route = s.routes.find(windowID);
    if (route != s.routes.end()) {
        // Packets kept for an app without a channel go too, or the next channel would be given
        // video of a window that is no longer bound.
        const auto pending = pending_.find(route->second);
        if (pending != pending_.end()) {
            const auto kept = pending->second.video.find(windowID);
            if (kept != pending->second.video.end()) {
                pendingVideoBytes_ -= kept->second.bytes;
                pending->second.video.erase(kept);
            }
        }
        s.routes.erase(route);
    }
    pruneLocked(sessionID);
}

void ProxyRouteTable::unbindAllRoutes(const std::string& sessionID) {
    std::lock_guard lock(mutex_);
    const auto session = sessions_.find(sessionID);
    if (session == sessions_.end()) return;
    Session& s = session->second;
    // The locally closed ids and the notifier stay, so a session that has either outlives this
    // call.
    s.routes.clear();
    s.seen.clear();
    s.early.clear();
    s.earlyBytes = 0;
    pruneLocked(sessionID);
}

void ProxyRouteTable::setLocallyClosedWindows(const std::string& sessionID, std::set<std::uint32_t> windowIDs) {
    std::lock_guard lock(mutex_);
    Session& session = sessions_[sessionID];
    for (const std::uint32_t windowID : windowIDs) dropEarlyLocked(session, windowID);
    session.locallyClosed = std::move(windowIDs);
    pruneLocked(sessionID);
}

bool ProxyRouteTable::hasEarlyVideo(const std::string& sessionID, std::uint32_t windowID) const {
    std::lock_guard lock(mutex_);
    const auto session = sessions_.find(sessionID);
    if (session == sessions_.end()) return false;
    const auto buffer = session->second.early.find(windowID);
    // A buffer can exist with no frames in it: a keyframe clears it first and may then be refused
    // for lack of room.
    return buffer != session->second.early.end() && !buffer->second.frames.empty();
}

void ProxyRouteTable::setEarlyVideoNotifier(const std::string& sessionID,
                                            std::function<void(std::uint32_t windowID)> notifier) {
    std::function<void(std::uint32_t)> old;
    {
        std::lock_guard lock(mutex_);
        Session& session = sessions_[sessionID];
        old = std::exchange(session.notifier, std::move(notifier));
        pruneLocked(sessionID);
    }
    // `old` (and what it holds) goes here, outside the lock.
}

void ProxyRouteTable::attachChannel(const std::string& appKey, std::shared_ptr<ChildChannel> channel,
                                    std::uint64_t generation, std::int32_t pid) {
    if (!channel) return;
    auto outlet = std::make_shared<Outlet>();
    outlet->channel = std::move(channel);
    outlet->generation = generation;
    outlet->pid = pid;
    std::shared_ptr<Outlet> previous;
    {
        std::lock_guard lock(mutex_);
        const auto pending = pending_.find(appKey);
        if (pending != pending_.end()) {
            // Kept controls go ahead of kept video, whatever order they arrived in, so the channel
            // has them before the first picture.
            for (auto& control : pending->second.controls) outlet->queue.emplace_back(std::move(control));
            for (auto& [windowID, kept] : pending->second.video) {
                for (auto& frame : kept.frames) outlet->queue.emplace_back(std::move(frame));
            }
            forgetKeptLocked(pending->second);
            pending_.erase(pending);
        }
        // With `backlog` set before the outlet can be found in the table, items sent meanwhile by
        // other threads line up behind the kept ones.
        outlet->backlog = !outlet->queue.empty();
        auto& slot = outlets_[appKey];
        previous = std::exchange(slot, outlet);
        if (previous) previous->gone = true;
    }
    // Attaching the same channel again, say under a new generation, replaces the outlet but must
    // not close the channel.
    if (previous && previous->channel != outlet->channel) previous->channel->close();
    if (outlet->backlog) drain(outlet);
}

void ProxyRouteTable::detachChannel(const std::string& appKey, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    const auto outlet = outlets_.find(appKey);
    // The generation has to match, so that a late notice about a replaced channel does not detach
    // its successor.
    if (outlet == outlets_.end() || outlet->second->generation != generation) return;
    outlet->second->gone = true;
    outlets_.erase(outlet);
}

void ProxyRouteTable::detachChannel(const std::string& appKey, const ChildChannel& channel) {
    std::lock_guard lock(mutex_);
    const auto outlet = outlets_.find(appKey);
    // Here the channel's identity plays the part of the generation: if another object has taken
    // the key, it stays.
    if (outlet == outlets_.end() || outlet->second->channel.get() != &channel) return;
    outlet->second->gone = true;
    outlets_.erase(outlet);
}

void ProxyRouteTable::removeAppChannel(const std::string& appKey) {
    std::shared_ptr<Outlet> removed;
    Pending dropped;
    {
        std::lock_guard lock(mutex_);
        const auto outlet = outlets_.find(appKey);
        if (outlet != outlets_.end()) {
            removed = std::move(outlet->second);
            removed->gone = true;
            outlets_.erase(outlet);
        }
        const auto pending = pending_.find(appKey);
        if (pending != pending_.end()) {
            forgetKeptLocked(pending->second);
            dropped = std::move(pending->second);
            pending_.erase(pending);
        }
    }
    // Closed with the mutex free, so a channel that calls back into the table from `close` does
    // not deadlock.
    if (removed) removed->channel->close();
}

bool ProxyRouteTable::hasChannel(const std::string& appKey) const {
    std::lock_guard lock(mutex_);
    return outlets_.contains(appKey);
}

std::optional<std::int32_t> ProxyRouteTable::childPID(const std::string& appKey) const {
    std::lock_guard lock(mutex_);
    const auto outlet = outlets_.find(appKey);
    if (outlet == outlets_.end()) return std::nullopt;
    return outlet->second->pid;
}

void ProxyRouteTable::stop() {
    // The tables are swapped into these locals, so that channels are closed and contents destroyed
    // after the lock is released. A second call, such as the destructor's, finds them empty.
    std::unordered_map<std::string, std::shared_ptr<Outlet>> outlets;
    std::unordered_map<std::string, Pending> pending;
    std::unordered_map<std::string, Session> sessions;
    {
        std::lock_guard lock(mutex_);
        outlets.swap(outlets_);
        pending.swap(pending_);
        sessions.swap(sessions_);
        pendingVideoBytes_ = 0;
        for (auto& [appKey, outlet] : outlets) outlet->gone = true;
    }
    for (auto& [appKey, outlet] : outlets) outlet->channel->close();
}

ProxyRouteTableSnapshot ProxyRouteTable::snapshot() const {
    ProxyRouteTableSnapshot out;
    std::lock_guard lock(mutex_);
    for (const auto& [sessionID, session] : sessions_) {
        for (const auto& [windowID, appKey] : session.routes) out.routes[routeKey(sessionID, windowID)] = appKey;
        for (const std::uint32_t windowID : session.seen) out.seen.insert(routeKey(sessionID, windowID));
        for (const auto& [windowID, buffer] : session.early) {
            // The entry is made before the frames are read, so a buffer without frames shows up as
            // an empty list.
            auto& stamps = out.early[routeKey(sessionID, windowID)];
            for (const auto& frame : buffer.frames) stamps.push_back(frame->timestampUS);
        }
    }
    for (const auto& [appKey, pending] : pending_) {
        auto& entry = out.pending[appKey];
        for (const auto& control : pending.controls) entry.controls.emplace_back(kindName(control.kind));
        for (const auto& [windowID, kept] : pending.video) {
            auto& list = entry.video[windowID];
            for (const auto& frame : kept.frames) list.emplace_back(frame->timestampUS, frame->flags);
        }
    }
    for (const auto& [appKey, outlet] : outlets_) out.channels.insert(appKey);
    return out;
}

}  // namespace quorvi::app
