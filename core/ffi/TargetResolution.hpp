#pragma once

// Resolving a typed connect target to the way it is reached: a peer-to-peer dial address (with
// the ticket it came from, when any), a direct address, or the reason neither was found. Smart
// connect and the link diagnosis of a target share it; they differ only in what they tell the
// user along the way (the hooks) and in the texts they fail with (they map the reason).
//
// Targets are recognised as classify_target does. A connection string gives its ticket's dial
// address. A device code asks the coordination service (only with a PIN), falls back to the
// trusted key's registration, then to the trusted record's stored ticket or key, unless the
// service refused for too many attempts. A trusted device asks the service by its code (with a
// PIN) or key, then uses its stored ticket, its key, or its stored host address. A host trusted
// with its key stays pinned to it: a service's answer that names another key for its code is no
// answer (a warning is logged). An endpoint id is dialled as it is; anything else is a host
// address to dial directly (trust on first use).

#include "core/ffi/HostAndPort.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "core/wan/EndpointAddr.hpp"
#include "core/wan/QuorviTicket.hpp"
#include "core/wan/RelayUrl.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quorvi::ffi {

struct TargetResolverInput {
    const identity::DeviceIdentity& snapshot;  // the attempt's copy of the identity
    std::string_view target;                   // trimmed, not empty
    std::string_view code;                     // identity::normalize_device_code(target)
    std::string_view pin;                      // trimmed, may be empty
    std::uint16_t default_port = 0;
    const std::vector<wan::RelayUrl>& custom_relays;  // fallback relays of a ticket or key
};

struct TargetResolverHooks {
    // A step's progress text for the user; empty: nothing is said.
    std::function<void(std::string_view)> report;
    // Asked after each progress text and before each request: false ends the resolution as
    // superseded.
    std::function<bool()> is_current;
};

// A host to dial directly: a typed address (no fingerprint: trust on first use), or the stored
// address of a trusted device (historical; its fingerprint pinned when it has one).
struct DirectTarget {
    HostAndPort address;
    std::optional<std::string> fingerprint;
    bool historical = false;
};

enum class Unresolved {
    Superseded,             // the caller's attempt moved on
    BadConnectionString,    // the connection string does not decode (`error`)
    NoTicketAddress,        // its ticket gives no dial address (`error`; the ticket is kept)
    RateLimited,            // the service refused the device code for too many attempts
    CodeNotFound,           // nothing gives an address for the device code
    TrustedWithoutAddress,  // a trusted device with nothing stored to reach it by
};

struct ResolvedTarget {
    std::optional<wan::EndpointAddr> dial_address;
    std::optional<wan::QuorviTicket> ticket;  // the ticket the dial address came from
    std::optional<DirectTarget> direct;
    std::string display_code;                 // the device code the host goes by ("" when unknown)
    std::optional<Unresolved> unresolved;     // set when neither a dial address nor a direct target
    std::string error;                        // the error text of the two connection-string reasons
    bool coord_configured = false;            // a coordination URL was set
};

boost::asio::awaitable<ResolvedTarget> resolve_connect_target(TargetResolverInput input, TargetResolverHooks hooks);

}  // namespace quorvi::ffi
