#pragma once

// What travels to the bridge loop: commands from the session's handle, and datagrams from the
// loop's socket readers.

#include "core/protocol/SharedBytes.hpp"
#include "core/session/BoundedQueue.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::session {

inline constexpr std::size_t kBridgeCommandCapacity = 96;
inline constexpr std::size_t kBridgePacketCapacity = 256;

struct AddRemoteCandidate {
    std::string candidate;
};
// One control envelope without its length prefix.
struct SendControl {
    protocol::SharedBytes payload;
};
// One encoded frame: kind 1 video, 2 audio.
struct SendMedia {
    std::uint8_t kind = 0;
    protocol::SharedBytes frame;
};
struct Shutdown {};

using BridgeCommand = std::variant<AddRemoteCandidate, SendControl, SendMedia, Shutdown>;
using BridgeCommandSender = QueueSender<BridgeCommand>;
using BridgeCommandReceiver = QueueReceiver<BridgeCommand>;

struct IncomingUdpPacket {
    boost::asio::ip::udp::endpoint source;
    boost::asio::ip::udp::endpoint destination;  // the receiving socket's local address
    std::vector<std::uint8_t> data;
};

}  // namespace quorvi::session
