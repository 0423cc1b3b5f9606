/*
 * Builds the holder of a dialled connection by moving the connection into a CloseOnDrop together
 * with kRaceLostReason, the reason given if the holder is dropped before take_connection.
 */
#include "core/transport/PendingClientTransport.hpp"

#include "core/transport/CloseCodes.hpp"

namespace quorvi::transport {

PendingClientTransport::PendingClientTransport(SessionBackend connection,
                                               std::optional<std::string> host_cert_fingerprint,
                                               std::optional<std::string> peer_endpoint_id)
    : host_cert_fingerprint_(std::move(host_cert_fingerprint)),
      peer_endpoint_id_(std::move(peer_endpoint_id)),
      connection_(std::move(connection), kRaceLostReason) {}

}  // namespace quorvi::transport
