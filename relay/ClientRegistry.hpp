#pragma once

// The relay's clients: how many WebSocket sessions are open, and which session speaks for each
// logged-in key. Shared by every I/O thread.

#include "core/p2p/RelayFrame.hpp"
#include "relay/RelayPeer.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

namespace quorvi::relay {

class ClientRegistry {
public:
    explicit ClientRegistry(std::size_t max_clients);

    // Takes a client slot; false when all are taken.
    bool reserve_slot();
    void release_slot();
    std::size_t clients() const { return clients_.load(); }

    // Makes `peer` the session of `key`; returns the session it replaces, if any.
    std::shared_ptr<RelayPeer> bind(const p2p::RelayKey& key, std::shared_ptr<RelayPeer> peer);
    // Forgets `key` when `peer` is still its session.
    void unbind(const p2p::RelayKey& key, const RelayPeer* peer);
    std::shared_ptr<RelayPeer> find(const p2p::RelayKey& key) const;
    // Forgets every session.
    void clear();

private:
    struct KeyHash {
        std::size_t operator()(const p2p::RelayKey& key) const noexcept;
    };

    const std::size_t max_clients_;
    std::atomic<std::size_t> clients_{0};
    mutable std::shared_mutex mutex_;
    std::unordered_map<p2p::RelayKey, std::shared_ptr<RelayPeer>, KeyHash> by_key_;
};

}  // namespace quorvi::relay
