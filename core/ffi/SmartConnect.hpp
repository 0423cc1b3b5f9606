#pragma once

// One smart connect attempt: what it was asked, what it learnt while resolving the target, and
// the steps every path shares (status texts through the attempt's gate, the completion that
// records the host and attaches the session). Owned by the attempt's task; the runtime's parts
// it uses are shared references, so it outlives the runtime handle if need be.

#include "core/ffi/HostAndPort.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SessionAttachment.hpp"
#include "core/ffi/SharedP2pLease.hpp"
#include "core/handshake/ClientHandshake.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "core/wan/EndpointAddr.hpp"
#include "core/wan/QuorviTicket.hpp"
#include "core/wan/RelayUrl.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class io_context;
}

namespace quorvi::ffi {

class SharedP2pState;
struct SharedIdentity;
struct DiscoverySlot;

// Which path reached the host: it decides the trust record and the connected text.
enum class CompletionRow {
    LanShortcut,
    HostAddress,
    HistoricalAddress,
    RaceLanDirect,
    RacePublicDirect,
    PeerToPeer,
};

// What the completion needs besides the handshake's result.
struct CompletionFacts {
    CompletionRow row = CompletionRow::HostAddress;
    std::string shortcut_code{};           // the multicast DNS peer's advertised code (LAN shortcut)
    std::optional<HostAndPort> typed{};    // the typed address (host-address row)
    std::optional<SharedP2pClientLease> lease{};  // peer-to-peer rows
};

struct SmartConnect {
    explicit SmartConnect(identity::DeviceIdentity identity_snapshot) : snapshot(std::move(identity_snapshot)) {}

    Attempt attempt;
    AttachPoint point;
    boost::asio::io_context* io = nullptr;
    std::shared_ptr<SharedIdentity> identity;
    std::shared_ptr<DiscoverySlot> discovery_slot;
    std::shared_ptr<SharedP2pState> shared_p2p;
    SessionCallbacks callbacks;

    std::string target;  // trimmed, not empty
    std::string pin;     // trimmed, may be empty
    std::uint16_t default_port = 0;
    DialTimings timings;

    identity::DeviceIdentity snapshot;
    std::string code;  // the target's digits when it is written like a device code
    std::optional<wan::QuorviTicket> ticket;
    std::string display_code;
    std::vector<wan::RelayUrl> custom_relays;
    std::optional<wan::EndpointAddr> dial_address;
    bool endpoint_live_at_start = false;
    bool typed_as_connection_string = false;

    // The coordination service's base URL setting, trimmed ("" when none).
    std::string coord_url() const;

    // Passes a status text to the application while the attempt is current.
    void report(std::string_view text) const;

    // Records the host by the row's rule and attaches the session, while the attempt is current;
    // a superseded attempt closes the session and lets go of the lease without a word.
    void complete(transport::ClientHandshakeResult connected, CompletionFacts facts);

    // Logs the key of a host reached for the first time, and for a device code that the
    // coordination service chose the host.
    void log_first_contact(const protocol::HelloAck& host, std::string_view host_key) const;
};

// Whether a trusted record holds the host's key (its endpoint id).
bool knows_host_key(const identity::DeviceIdentity& identity, std::string_view host_key);

// The trust record a completion writes (the historical-address row writes none). The host's
// endpoint id is only ever the key its handshake proved.
identity::TrustedPeer completion_record(const SmartConnect& attempt, const transport::ClientHandshakeResult& connected,
                                        const CompletionFacts& facts);

// "connected to host: {}" with the row's path note.
std::string connected_text(CompletionRow row, std::string_view host_name, const transport::LinkTelemetry& link);

// The whole attempt: the multicast DNS shortcut, the prewarm, then the target's own road.
boost::asio::awaitable<void> run_smart_connect(std::shared_ptr<SmartConnect> attempt);

}  // namespace quorvi::ffi
