/*
 * Holds the discovered peers in a map under one mutex, together with a counter that rises with
 * each change. insert() and remove() modify the map and call changed(), which wakes threads
 * blocked in wait_change(). Readers get copies, so nothing they hold refers into the table.
 */
#include "core/discovery/PeerTable.hpp"

#include "core/identity/DeviceCode.hpp"

#include <algorithm>

namespace quorvi::discovery {

// The caller must hold mutex_, which guards the counter.
void PeerTable::changed() {
    ++generation_;
    change_.notify_all();
}

void PeerTable::insert(DiscoveredPeer peer, const std::string& full_name) {
    std::lock_guard lock(mutex_);
    // If a service name first announced id A and now announces B, A's entry goes. An unmarked
    // entry with the same id but another key stays, so the newcomer is marked below.
    std::erase_if(entries_, [&](const auto& kv) {
        const auto& [id, key] = kv.first;
        return kv.second.full_name == full_name &&
               (id != peer.device_id || (kv.second.peer.key_conflict && key != peer.endpoint_id));
    });
    auto key = std::make_pair(peer.device_id, peer.endpoint_id);
    if (const auto it = entries_.find(key); it != entries_.end()) {
        // Carried over, or a repeated announcement would clear the mark.
        peer.key_conflict = it->second.peer.key_conflict;
        it->second = Entry{std::move(peer), full_name};
        changed();
        return;
    }
    // Replacing an entry, handled above, still works when the table is full.
    if (entries_.size() >= kMaxEntries) return;
    peer.key_conflict = std::any_of(entries_.begin(), entries_.end(),
                                    [&](const auto& kv) { return kv.first.first == peer.device_id; });
    entries_.emplace(std::move(key), Entry{std::move(peer), full_name});
    changed();
}

void PeerTable::remove(const std::string& full_name) {
    std::lock_guard lock(mutex_);
    if (std::erase_if(entries_, [&](const auto& kv) { return kv.second.full_name == full_name; }) > 0) changed();
}

std::vector<DiscoveredPeer> PeerTable::list() const {
    std::lock_guard lock(mutex_);
    std::vector<DiscoveredPeer> out;
    for (const auto& [id, e] : entries_) out.push_back(e.peer);
    return out;
}

std::optional<DiscoveredPeer> PeerTable::find_by_code_or_id(std::string_view query) const {
    const std::string code = identity::normalize_device_code(query);
    std::lock_guard lock(mutex_);
    for (const auto& [id, e] : entries_) {
        const DiscoveredPeer& p = e.peer;
        if (!p.endpoint_id.empty() && p.endpoint_id == query) return p;
        if (p.key_conflict) continue;
        // The length check keeps an incomplete code from matching.
        if (p.device_id == query || (code.size() == 9 && p.device_code == code)) return p;
    }
    return std::nullopt;
}

std::uint64_t PeerTable::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::uint64_t PeerTable::wait_change(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so a change made since `seen` was read returns at
    // once.
    change_.wait_for(lock, timeout, [&] { return generation_ != seen; });
    return generation_;
}

}  // namespace quorvi::discovery
