#pragma once

// What a typed connect target names, recognised in this order: a connection string, a
// nine-digit device code, a trusted device, an endpoint id, or else a host address.

#include "core/identity/DeviceIdentity.hpp"

#include <string_view>

namespace quorvi::ffi {

enum class TargetKind {
    ConnectionString,  // begins with "quorvi://"
    DeviceCode,        // nine digits, with blanks and dashes allowed between them
    TrustedDevice,     // a trusted device's id, endpoint id or stored code
    EndpointId,        // a peer-to-peer public key
    HostAddress,       // a host name or address with an optional port
};

inline constexpr std::string_view kConnectionStringPrefix = "quorvi://";

// `target` is trimmed and not empty; `identity` is the snapshot the attempt works with.
TargetKind classify_target(std::string_view target, const identity::DeviceIdentity& identity);

}  // namespace quorvi::ffi
