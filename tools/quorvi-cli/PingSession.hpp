#pragma once

// What host and connect do with an admitted session: a Ping each second, the peer's Pings
// answered, each round trip logged, until one side ends the session.

#include "core/session/PeerSession.hpp"

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace quorvi::cli {

struct SessionEnd {
    bool orderly = false;  // closed by either side with code 0, not lost
    std::string description;
};

// Runs the session until its connection ends and says how it ended. After `stop_after` round
// trips (0: no limit) it closes the session itself.
boost::asio::awaitable<SessionEnd> run_ping_session(std::shared_ptr<session::PeerSession> session,
                                                    session::IncomingChannels incoming, std::string peer_label,
                                                    std::uint64_t stop_after);

}  // namespace quorvi::cli
