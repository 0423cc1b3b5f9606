#pragma once

// A UDP relay for tests: forwards the datagrams of one client to a target and the target's
// answers back, and records the size of every datagram its plain (non-coalescing) sockets
// receive, so a test sees the UDP payloads exactly as a receiver gets them.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::nettest {

class UdpRelay {
public:
    // Listens on `listen` (port 0 picks one) and forwards to `target`. Throws std::runtime_error
    // when a socket cannot be set up.
    UdpRelay(const boost::asio::ip::udp::endpoint& listen, const boost::asio::ip::udp::endpoint& target);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    // Where clients send to.
    boost::asio::ip::udp::endpoint local() const { return local_; }

    // Payload sizes received from the client, and from the target, in arrival order.
    std::vector<std::size_t> client_sizes() const;
    std::vector<std::size_t> target_sizes() const;

private:
    void loop();

    int client_fd_ = -1;
    int target_fd_ = -1;
    boost::asio::ip::udp::endpoint local_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::size_t> client_sizes_;
    std::vector<std::size_t> target_sizes_;
    std::thread thread_;
};

}  // namespace quorvi::nettest
