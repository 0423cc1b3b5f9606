#pragma once

// The dial race of a smart connect with a peer-to-peer dial address: the host's LAN address on a
// subnet of ours, up to two of its public addresses and the shared endpoint's dial, all at once;
// the first connection made is handshaken, the others are cancelled. A failure that is not the
// host's refusal refreshes or rebuilds the shared endpoint and may try one more peer-to-peer
// connect; what still fails is reported as "connect failed: {}".

#include "core/error/QuorviError.hpp"
#include "core/ffi/SharedP2pLease.hpp"
#include "core/handshake/P2pDial.hpp"
#include "core/transport/PendingClientTransport.hpp"

#include <chrono>
#include <memory>
#include <variant>

#include <boost/asio/awaitable.hpp>

namespace quorvi::ffi {

struct SmartConnect;


struct DirectDialSuccess {
    transport::PendingClientTransport connection;
    bool lan = false;
};
struct P2pDialSuccess {
    handshake::P2pDialed connection;
    SharedP2pClientLease lease;
};
struct DirectDialFailure {
    QuorviError error;
    bool lan = false;
};
struct P2pDialFailure {
    QuorviError error;
};

// What one race task ends with; monostate for a task that ended without an outcome.
using DialRaceOutcome = std::variant<std::monostate, DirectDialSuccess, P2pDialSuccess, DirectDialFailure, P2pDialFailure>;
using DialWinner = std::variant<DirectDialSuccess, P2pDialSuccess>;

// Races, handshakes, retries and reports for an attempt whose dial address is set.
boost::asio::awaitable<void> run_dial_race(std::shared_ptr<SmartConnect> attempt);

}  // namespace quorvi::ffi
