#include "core/ffi/SharedIdentity.hpp"

#include "core/discovery/DiscoveryService.hpp"

namespace quorvi::ffi {

DiscoverySlot::DiscoverySlot() = default;
DiscoverySlot::~DiscoverySlot() = default;

}  // namespace quorvi::ffi
