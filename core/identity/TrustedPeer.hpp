#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quorvi::identity {

// One remembered peer: a client this host admitted or a host this client reached.
struct TrustedPeer {
    std::string device_id;         // also the key in the trust store
    std::string device_name;       // as last seen
    std::string cert_fingerprint;  // SHA-256 of the peer's certificate DER, lowercase hex; may be empty
    std::string endpoint_id;       // the peer's endpoint id or, for an admitted client, its credential
    std::string device_code;       // as given by the caller; may be empty
    std::string last_relay_url;
    std::string last_ticket;            // connection string of the last connection
    std::uint64_t last_connected_ms = 0;  // ms since the Unix epoch; 0 means "now" to trust_peer
    bool allow_inbound = false;         // may connect as a client without the access password

    bool operator==(const TrustedPeer&) const = default;
};

// Trusted peers by device id.
using TrustedPeerMap = std::map<std::string, TrustedPeer>;

}  // namespace quorvi::identity
