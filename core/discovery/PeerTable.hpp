#pragma once

// The table of devices seen on the local network, keyed by device id and key (endpoint id),
// shared between the discovery service and its browse threads. Each entry remembers the full
// service name that produced it, so that a removal deletes exactly that entry.
//
// An announcement is anyone's to send: one that claims a listed device id with another key does
// not replace that device's entry. Both are kept, and the newcomer is marked (key_conflict), so
// that a lookup by id or code never yields it, only one by its own key.

#include "core/discovery/DiscoveredPeer.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvi::discovery {

class PeerTable {
public:
    // More entries than the browser's cache can resolve at once; a new device beyond this is
    // not taken (a safeguard should removals ever be lost).
    static constexpr std::size_t kMaxEntries = 1024;

    // Inserts or replaces the entry of `peer`'s device id and key, marked when another entry
    // claims the id with another key (the mark stays while the entry does). An entry that the
    // same service name produced under another id, or a marked one under another key, goes (a
    // service name stands for one device at a time).
    void insert(DiscoveredPeer peer, const std::string& full_name);
    // Removes the entries that the service `full_name` produced.
    void remove(const std::string& full_name);

    std::vector<DiscoveredPeer> list() const;
    // The first entry whose (non-empty) endpoint id equals the query unchanged, or an unmarked
    // one whose device id equals the query unchanged or whose device code equals the query's
    // nine digits once blanks and dashes are dropped.
    std::optional<DiscoveredPeer> find_by_code_or_id(std::string_view query) const;

    // Counts changes; `wait_change` blocks until the count passes `seen` or the time runs out
    // and returns the count.
    std::uint64_t generation() const;
    std::uint64_t wait_change(std::uint64_t seen, std::chrono::milliseconds timeout) const;

private:
    struct Entry {
        DiscoveredPeer peer;
        std::string full_name;
    };
    void changed();

    mutable std::mutex mutex_;
    mutable std::condition_variable change_;
    std::map<std::pair<std::string, std::string>, Entry> entries_;  // by device id and endpoint id
    std::uint64_t generation_ = 0;
};

}  // namespace quorvi::discovery
