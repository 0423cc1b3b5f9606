#pragma once

// One accepted connection of the relay: the TLS handshake, one HTTP request ("GET /ping", or the
// "/relay" WebSocket upgrade with its access token and client limit), then the WebSocket
// session: challenge, login, and the client's packets routed to the clients they name.

#include "relay/RelayServerState.hpp"

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace quorvi::relay {

// Serves the connection from `source` to its end. The caller has counted it in `state->pending`
// and `state->pending_by_source`.
boost::asio::awaitable<void> serve_relay_connection(boost::asio::ip::tcp::socket socket, SourceAddress source,
                                                    std::shared_ptr<RelayServerState> state);

}  // namespace quorvi::relay
