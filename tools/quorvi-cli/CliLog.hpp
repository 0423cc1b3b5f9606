#pragma once

// The readable log of the long-running commands: one line per event on standard output, each
// starting with the local time, written whole even when several threads log at once.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::cli {

void log_line(std::string_view text);

// "address:port", an IPv6 address in brackets, an IPv4-mapped one as IPv4.
std::string endpoint_text(const boost::asio::ip::udp::endpoint& endpoint);

template <typename... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
    log_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace quorvi::cli
