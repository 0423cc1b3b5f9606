#pragma once

// One datagram, unless a deadline passes first: the receive of the STUN probes, which listen for
// answers until their time is up.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

namespace quorvi::wan {

struct ReceivedDatagram {
    boost::system::error_code error;
    std::size_t size = 0;
    boost::asio::ip::udp::endpoint from;
};

// Receives one datagram into `buffer`; nothing once `deadline` has passed without one. Races the
// receive against a timer with the awaitable operators: await it on a strand.
boost::asio::awaitable<std::optional<ReceivedDatagram>> receive_before(boost::asio::ip::udp::socket& socket,
                                                                       std::span<std::uint8_t> buffer,
                                                                       std::chrono::steady_clock::time_point deadline);

}  // namespace quorvi::wan
