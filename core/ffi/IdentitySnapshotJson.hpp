#pragma once

// The identity as the application shows it: one compact JSON object with "device_id",
// "device_name", "device_code", "formatted_code", "endpoint_id", "host_ticket", "coord_status",
// "wan_config" and "trusted_peers" in this order. It holds the relay access token: never log it.

#include "core/identity/DeviceIdentity.hpp"

#include <string>
#include <string_view>

namespace quorvi::ffi {

// The trusted peers are listed most recently connected first; peers connected at the same
// moment keep the trust list's order. Throws nlohmann's type_error for a text that is not UTF-8.
std::string identity_snapshot_json(const identity::DeviceIdentity& snapshot, std::string_view host_ticket,
                                   std::string_view coord_status);

}  // namespace quorvi::ffi
