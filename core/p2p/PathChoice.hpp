#pragma once

// Which path the packet layer sends a peer's packets over: the best direct path whose ping got a
// pong recently, else the relay. LAN addresses beat others; among equals the lower round trip
// wins, and a selected path is kept unless another is clearly better (hysteresis), so paths of
// similar quality do not flap.

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::p2p {

struct DirectCandidate {
    boost::asio::ip::udp::endpoint address;
    bool usable = false;               // our ping got a pong, and pongs have not stopped
    std::chrono::microseconds rtt{0};  // 0 while unknown
};

// A switch between direct paths of the same rank needs this much less round trip.
inline constexpr double kSwitchRttFactor = 0.8;
inline constexpr std::chrono::microseconds kSwitchRttMargin{2000};

// The index of the direct path to use, nothing for the relay. `current` is the selected one.
std::optional<std::size_t> choose_direct_path(const std::vector<DirectCandidate>& candidates,
                                              std::optional<std::size_t> current);

}  // namespace quorvi::p2p
