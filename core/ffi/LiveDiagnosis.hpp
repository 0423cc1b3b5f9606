#pragma once

// The link diagnosis of the runtime's live session: the measurement series over the session as
// it runs (its media and control traffic go on), with this machine's NAT label and the facts of
// the connection string stored for its host. The session is neither closed nor touched otherwise.

#include "core/ffi/DiagDelivery.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "core/wan/QuorviTicket.hpp"

#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace quorvi::session {
class PeerSession;
}

namespace quorvi::ffi {

class SharedP2pState;

// The trusted record of a live session's host: the one whose endpoint id is the session's peer
// endpoint id, else the first whose device name is the session's peer name (neither matches
// when empty).
const identity::TrustedPeer* live_host_record(const identity::DeviceIdentity& identity, std::string_view endpoint_id,
                                              std::string_view device_name);

// The connection string stored in that record, decoded; none when there is none or it does not
// decode.
std::optional<wan::QuorviTicket> live_host_ticket(const identity::DeviceIdentity& identity,
                                                  std::string_view endpoint_id, std::string_view device_name);

// The session's peer endpoint id as text, "" when it is not a peer-to-peer session.
std::string live_peer_endpoint_id(const session::PeerSession& session);

boost::asio::awaitable<void> run_live_diagnosis(std::shared_ptr<session::PeerSession> session,
                                                std::shared_ptr<SharedP2pState> shared_p2p, DiagDelivery delivery,
                                                std::optional<wan::QuorviTicket> stored_ticket);

}  // namespace quorvi::ffi
