#include "core/discovery/PeerTable.hpp"

#include "core/identity/DeviceCode.hpp"

namespace quorvi::discovery {

void PeerTable::changed() {
    ++generation_;
    change_.notify_all();
}

void PeerTable::insert(DiscoveredPeer peer, const std::string& full_name) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& kv) { return kv.second.full_name == full_name && kv.first != peer.device_id; });
    if (entries_.size() >= kMaxEntries && !entries_.contains(peer.device_id)) return;
    std::string id = peer.device_id;
    entries_.insert_or_assign(std::move(id), Entry{std::move(peer), full_name});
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
        if (p.device_id == query || (!p.endpoint_id.empty() && p.endpoint_id == query) ||
            (code.size() == 9 && p.device_code == code)) {
            return p;
        }
    }
    return std::nullopt;
}

std::uint64_t PeerTable::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::uint64_t PeerTable::wait_change(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    change_.wait_for(lock, timeout, [&] { return generation_ != seen; });
    return generation_;
}

}  // namespace quorvi::discovery
