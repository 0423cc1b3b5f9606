#pragma once

// The two multicast DNS sockets of a daemon (IPv4 and IPv6, port 5353, shared with other
// responders), which know the interface each datagram arrived on and send on a chosen one.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quorvi::discovery {

class MdnsSockets {
public:
    using Receiver = std::function<void(std::span<const std::uint8_t> bytes,
                                        const boost::asio::ip::udp::endpoint& from, unsigned ifindex)>;

    explicit MdnsSockets(boost::asio::io_context& io);

    // Opens and binds both sockets; the error text names what failed. An IPv6 failure alone
    // leaves IPv4 working (a machine without IPv6).
    std::expected<void, std::string> open(std::uint16_t port = 5353);
    void start(Receiver receiver);
    void close();
    // From any thread: no datagram is read or handed on from now on, also not the rest of a batch
    // in hand, so a stop does not wait for the daemon's thread to work through a flood first.
    void stop_reading() { stopped_.store(true, std::memory_order_relaxed); }

    void join(unsigned ifindex);
    void leave(unsigned ifindex);

    // Sends to the group of the family on interface `ifindex`, or to `to` when given.
    void send(bool v6, unsigned ifindex, std::span<const std::uint8_t> bytes,
              const boost::asio::ip::udp::endpoint* to = nullptr);
    bool has_v6() const { return v6_.is_open(); }

private:
    void receive(boost::asio::ip::udp::socket& socket, bool v6);
    void read_batch(boost::asio::ip::udp::socket& socket, bool v6);
    void membership(unsigned ifindex, bool join);

    boost::asio::ip::udp::socket v4_;
    boost::asio::ip::udp::socket v6_;
    Receiver receiver_;
    std::vector<std::uint8_t> buffer_;
    std::atomic<bool> stopped_{false};
};

}  // namespace quorvi::discovery
