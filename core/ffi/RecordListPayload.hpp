#pragma once

// The host application's two JSON lists, read whole into the control message that carries them:
// its application list (an array of application records) and its shared windows (an array of
// window records, in stacking order).

#include "core/protocol/ControlEnvelope.hpp"

#include <cstdint>
#include <expected>

namespace quorvi::ffi {

// Results of reading a list, as the sending exports answer them.
inline constexpr std::int32_t kListNullText = -1;
inline constexpr std::int32_t kListNotUtf8 = -2;
inline constexpr std::int32_t kListInvalidJson = -3;

// A ListAppsResponse with the applications in list order, or kListNullText, kListNotUtf8 or
// kListInvalidJson (any reading rule broken: nothing is sent).
std::expected<protocol::Payload, std::int32_t> app_list_payload(const char* json) noexcept;

// A WindowTopologyUpdate with the windows in list order, each with z_order = its 0-based position
// and scale_factor 2.0, or one of the three failures above.
std::expected<protocol::Payload, std::int32_t> window_topology_payload(const char* json) noexcept;

}  // namespace quorvi::ffi
