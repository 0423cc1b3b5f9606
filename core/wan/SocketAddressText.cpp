#include "core/wan/SocketAddressText.hpp"

#include <fmt/format.h>

namespace quorvi::wan {

std::string socket_address_text(const boost::asio::ip::udp::endpoint& ep) {
    if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
    return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

}  // namespace quorvi::wan
