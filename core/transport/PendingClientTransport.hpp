#pragma once

// What a dial returns: an established connection to a host that has not been admitted yet.

#include "core/transport/CloseOnDrop.hpp"
#include "core/transport/SessionBackend.hpp"

#include <optional>
#include <string>

namespace quorvi::transport {

// Owns the connection until the client handshake takes it. Dropping it while it still holds the
// connection (a dial that lost a race, or whose result nobody wanted) closes the connection with
// code 0 and "race lost". Move-only.
class PendingClientTransport {
public:
    PendingClientTransport(SessionBackend connection, std::optional<std::string> host_cert_fingerprint,
                           std::optional<std::string> peer_endpoint_id);

    // The host's certificate fingerprint read by the LAN dial (64 lowercase hex digits).
    const std::optional<std::string>& host_cert_fingerprint() const noexcept { return host_cert_fingerprint_; }
    // The host's endpoint identifier, known from the peer-to-peer dial.
    const std::optional<std::string>& peer_endpoint_id() const noexcept { return peer_endpoint_id_; }

    bool holds_connection() const noexcept { return connection_.holds_connection(); }
    // Takes the connection out; empty when it was taken before.
    std::optional<SessionBackend> take_connection() noexcept { return connection_.take(); }

private:
    std::optional<std::string> host_cert_fingerprint_;
    std::optional<std::string> peer_endpoint_id_;
    CloseOnDrop connection_;
};

}  // namespace quorvi::transport
