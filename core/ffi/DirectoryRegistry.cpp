#include "core/ffi/DirectoryRegistry.hpp"

#include "core/ffi/SharedP2pState.hpp"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace quorvi::ffi {
namespace {

// One registry: a map from the identity file's path to the shared part. Never destroyed, since
// tasks holding parts may run while the process exits.
template <typename T>
struct Registry {
    std::mutex mutex;
    std::map<std::filesystem::path, std::shared_ptr<T>> entries;
};

template <typename T>
Registry<T>& registry() {
    static auto* const instance = new Registry<T>();
    return *instance;
}

// The registered part for `key`, or `fresh` (made when absent) after registering it.
template <typename T, typename Make>
std::shared_ptr<T> take_or_register(const std::filesystem::path& key, Make make) {
    auto& r = registry<T>();
    std::lock_guard lock(r.mutex);
    auto [it, inserted] = r.entries.try_emplace(key);
    if (inserted) it->second = make();
    return it->second;
}

// A process that exits without destroying its runtimes still writes what only memory holds.
void flush_every_identity() {
    auto& r = registry<SharedIdentity>();
    std::vector<std::shared_ptr<SharedIdentity>> identities;
    {
        std::lock_guard lock(r.mutex);
        for (const auto& [path, shared] : r.entries) identities.push_back(shared);
    }
    for (const auto& shared : identities) shared->flush();
}

std::shared_ptr<SharedIdentity> register_identity(const std::filesystem::path& key, identity::DeviceIdentity& loaded) {
    static const bool flushed_at_exit = std::atexit(flush_every_identity) == 0;
    (void)flushed_at_exit;
    return take_or_register<SharedIdentity>(key, [&] { return std::make_shared<SharedIdentity>(std::move(loaded)); });
}

}  // namespace

std::optional<DirectoryShares> shared_identity_and_discovery(const std::optional<std::string>& device_name) noexcept {
    try {
        auto loaded = identity::DeviceIdentity::load_or_create(std::nullopt, device_name);
        if (!loaded) return std::nullopt;
        const std::filesystem::path key = loaded->identity_path;
        // When the directory is registered already, the identity just read is dropped: the
        // registered one may hold changes this process made.
        DirectoryShares shares{
            .identity = register_identity(key, *loaded),
            .discovery_slot = take_or_register<DiscoverySlot>(key, [] { return std::make_shared<DiscoverySlot>(); }),
            .shared_p2p = take_or_register<SharedP2pState>(key, [] { return std::make_shared<SharedP2pState>(process_p2p_binder()); }),
        };
        shares.shared_p2p->runtime_users.fetch_add(1);
        return shares;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace quorvi::ffi
