#pragma once

#include <memory>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::session {

// A UDP socket of the bridge with the local address its host candidate announces.
struct BoundCandidateSocket {
    boost::asio::ip::udp::endpoint local_addr;
    std::shared_ptr<boost::asio::ip::udp::socket> socket;
};

}  // namespace quorvi::session
