#pragma once

// One LAN connect to admission by PIN, timed; the session is closed at once. Nothing on failure
// (the first three failures are printed).

#include "core/handshake/LanConnect.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <fmt/format.h>

namespace quorvi::bench {

inline boost::asio::awaitable<std::optional<std::chrono::steady_clock::duration>> timed_connect(
    boost::asio::ip::udp::endpoint host, const identity::DeviceIdentity& client, std::string pin) {
    const auto start = std::chrono::steady_clock::now();
    auto connected = co_await transport::connect_to_host_pinned(host, std::nullopt, client, std::move(pin));
    const auto took = std::chrono::steady_clock::now() - start;
    if (!connected) {
        static std::atomic<int> shown{0};
        if (shown++ < 3) fmt::print(stderr, "connect failed: {}\n", connected.error().to_string());
        co_return std::nullopt;
    }
    connected->session->close();
    co_return took;
}

}  // namespace quorvi::bench
