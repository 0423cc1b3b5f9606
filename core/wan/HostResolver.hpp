#pragma once

// Host name lookups through the system resolver, all of a batch at once and with a time limit.
// Asio's own resolver runs one lookup at a time per io_context, so lookups that must overlap run on
// threads of their own instead.

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

namespace quorvi::wan {

enum class AddressFamily { ipv4, any };

// Looks up every host at once and waits at most `limit` for the answers; a numeric host is taken
// as it is, without the resolver. Result per host, in the order given: its addresses of `family`
// in the resolver's order, or none when the lookup failed, found no such address or had not ended
// in time. A lookup still running at the limit is left to end on its own.
boost::asio::awaitable<std::vector<std::vector<boost::asio::ip::address>>> resolve_hosts(
    std::vector<std::string> hosts, AddressFamily family, std::chrono::milliseconds limit);

}  // namespace quorvi::wan
