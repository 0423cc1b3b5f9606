#pragma once

// The host's LAN QUIC endpoint: one UDP port that accepts clients over IPv4 and IPv6.

#include "core/error/QuorviError.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "core/transport/quic/QuicEndpoint.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

namespace quorvi::transport {

// Binds the host endpoint on `addr` with the device's certificate and key
// (DeviceIdentity::tls_cert_and_key), ALPN "quorvi/1", no client certificate and the LAN transport settings. Its I/O runs
// on `executor`, an executor of the shared async runtime. With HostAcceptMode::Attempts the
// endpoint yields attempts (quic::Endpoint::accept_attempt, as the host's accept loop needs);
// with Connections it runs every handshake on its own and hands out established connections.
//
// For the IPv4 wildcard 0.0.0.0 it first tries one dual-stack socket on [::] with the same port,
// so IPv4 and IPv6 clients reach the same endpoint. A port in use fails at once with the
// address-in-use I/O error; any other failure of the dual-stack socket falls back to a plain
// bind on `addr`. Other addresses are bound as given.
//
// Errors: Tls "server tls config failed: {}" (certificate or key rejected), Tls "quic server
// config failed: {}", Protocol when there is no executor, Io for a failed bind.
enum class HostAcceptMode { Connections, Attempts };

Result<quic::Endpoint> bind_host_endpoint(const boost::asio::any_io_executor& executor,
                                          const identity::DeviceIdentity& identity,
                                          const boost::asio::ip::udp::endpoint& addr,
                                          HostAcceptMode mode = HostAcceptMode::Connections);

}  // namespace quorvi::transport
