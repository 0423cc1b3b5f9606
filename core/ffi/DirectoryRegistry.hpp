#pragma once

// The process-wide registries: per configuration directory (keyed by the path of its identity
// file) one shared identity, one discovery slot and one shared peer-to-peer state. Entries are
// created on first use and kept until the process exits; at exit every identity's writer saves
// what only memory holds (SharedIdentity::flush).

#include "core/ffi/SharedIdentity.hpp"

#include <memory>
#include <optional>
#include <string>

namespace quorvi::ffi {

struct DirectoryShares {
    std::shared_ptr<SharedIdentity> identity;
    std::shared_ptr<DiscoverySlot> discovery_slot;
    std::shared_ptr<SharedP2pState> shared_p2p;
};

// Loads (or creates) the identity of the configuration directory (QUORVI_CONFIG_DIR, else the
// default one) with the name for a new identity, and returns the directory's three shared parts,
// registering them when this is the directory's first runtime. The shared state counts one more
// runtime user. Nothing when the identity cannot be loaded or created, or memory runs out.
std::optional<DirectoryShares> shared_identity_and_discovery(const std::optional<std::string>& device_name) noexcept;

}  // namespace quorvi::ffi
