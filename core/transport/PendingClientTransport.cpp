#include "core/transport/PendingClientTransport.hpp"

#include "core/transport/CloseCodes.hpp"

namespace quorvi::transport {

PendingClientTransport::PendingClientTransport(SessionBackend connection,
                                               std::optional<std::string> host_cert_fingerprint,
                                               std::optional<std::string> peer_endpoint_id)
    : host_cert_fingerprint_(std::move(host_cert_fingerprint)),
      peer_endpoint_id_(std::move(peer_endpoint_id)),
      connection_(std::move(connection)) {}

PendingClientTransport::PendingClientTransport(PendingClientTransport&& other) noexcept
    : host_cert_fingerprint_(std::move(other.host_cert_fingerprint_)),
      peer_endpoint_id_(std::move(other.peer_endpoint_id_)),
      connection_(other.take_connection()) {}

PendingClientTransport& PendingClientTransport::operator=(PendingClientTransport&& other) noexcept {
    if (this != &other) {
        close_held();
        host_cert_fingerprint_ = std::move(other.host_cert_fingerprint_);
        peer_endpoint_id_ = std::move(other.peer_endpoint_id_);
        connection_ = other.take_connection();
    }
    return *this;
}

PendingClientTransport::~PendingClientTransport() { close_held(); }

std::optional<SessionBackend> PendingClientTransport::take_connection() noexcept {
    std::optional<SessionBackend> taken = std::move(connection_);
    connection_.reset();
    return taken;
}

void PendingClientTransport::close_held() noexcept {
    if (connection_) {
        connection_->close(kCloseNormal, kRaceLostReason);
        connection_.reset();
    }
}

}  // namespace quorvi::transport
