/*
 * Counts open sessions against a limit and maps each key to the session that speaks for it. The
 * count is a lone atomic, while the map has a lock: find shares it, and bind, unbind and clear
 * hold it alone. The two are independent, so reserving a slot binds no key and unbinding frees no
 * slot.
 */
#include "relay/ClientRegistry.hpp"

#include "core/identity/Encoding.hpp"

#include <array>
#include <mutex>

#include <sodium.h>

namespace quorvi::relay {

namespace {

// Clients choose their keys, so buckets are picked by a keyed hash they cannot aim at.
const std::array<unsigned char, crypto_shorthash_KEYBYTES>& hash_key() {
    static const auto key = [] {
        std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
        identity::ensure_sodium();
        randombytes_buf(k.data(), k.size());
        return k;
    }();
    return key;
}

}  // namespace

// Draws the hash key now, so that the noexcept KeyHash finds it made.
ClientRegistry::ClientRegistry(std::size_t max_clients) : max_clients_(max_clients) { hash_key(); }

std::size_t ClientRegistry::KeyHash::operator()(const p2p::RelayKey& key) const noexcept {
    std::uint64_t h = 0;
    crypto_shorthash(reinterpret_cast<unsigned char*>(&h), key.data(), key.size(), hash_key().data());
    return static_cast<std::size_t>(h);
}

bool ClientRegistry::reserve_slot() {
    std::size_t now = clients_.load();
    do {
        // A failed exchange reloads now, so the limit is tested again before each try.
        if (now >= max_clients_) return false;
    } while (!clients_.compare_exchange_weak(now, now + 1));
    return true;
}

void ClientRegistry::release_slot() { clients_.fetch_sub(1); }

std::shared_ptr<RelayPeer> ClientRegistry::bind(const p2p::RelayKey& key, std::shared_ptr<RelayPeer> peer) {
    const std::unique_lock lock(mutex_);
    auto& slot = by_key_[key];
    // Moved out so the old session is returned, not destroyed under the lock.
    auto previous = std::move(slot);
    slot = std::move(peer);
    return previous;
}

void ClientRegistry::unbind(const p2p::RelayKey& key, const RelayPeer* peer) {
    const std::unique_lock lock(mutex_);
    const auto it = by_key_.find(key);
    // If B has replaced A under this key, A's late unbind leaves B in place.
    if (it != by_key_.end() && it->second.get() == peer) by_key_.erase(it);
}

std::shared_ptr<RelayPeer> ClientRegistry::find(const p2p::RelayKey& key) const {
    const std::shared_lock lock(mutex_);
    const auto it = by_key_.find(key);
    return it == by_key_.end() ? nullptr : it->second;
}

void ClientRegistry::clear() {
    const std::unique_lock lock(mutex_);
    by_key_.clear();
}

}  // namespace quorvi::relay
