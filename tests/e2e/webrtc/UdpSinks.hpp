/*
 * Binds a set of IPv4 sockets to one address, each on a port the system picks, and tallies
 * datagrams and bytes per socket. Nothing reads in the background: what arrives waits in the
 * socket buffers until drain() collects it, so the totals are as old as the last drain(). send()
 * goes out through the same sockets, so a reply to a sink's address is counted too.
 */
#pragma once

// UDP sockets on one local address that answer nothing and count what reaches each of them: the
// third parties a hostile peer names as its candidates, or the spoofed sources of its checks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvi::webrtc::e2e {

class UdpSinks {
public:
    UdpSinks(const std::string& ip, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            if (::inet_pton(AF_INET, ip.c_str(), &local.sin_addr) != 1) throw std::runtime_error("sink address " + ip);
            // Non-blocking, because drain() reads until recv fails and would otherwise hang on an
            // empty socket.
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            socklen_t len = sizeof local;
            // sin_port is still 0 at the bind, so the system assigns a port; getsockname then
            // writes it back into local for the endpoint stored below.
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0)
                throw std::runtime_error("sink socket on " + ip);
            sinks_.push_back(Sink{fd, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address(ip), ntohs(local.sin_port))});
        }
    }
    ~UdpSinks() {
        for (const auto& sink : sinks_) ::close(sink.fd);
    }
    // Each descriptor is closed by the destructor, so a copy would close it twice.
    UdpSinks(const UdpSinks&) = delete;
    UdpSinks& operator=(const UdpSinks&) = delete;

    std::size_t size() const { return sinks_.size(); }
    const boost::asio::ip::udp::endpoint& endpoint(std::size_t i) const { return sinks_.at(i).address; }

    void send(std::size_t i, const boost::asio::ip::udp::endpoint& to, std::span<const std::uint8_t> data) const {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(to.port());
        // to must be IPv4, as to_v4() throws for other addresses.
        target.sin_addr.s_addr = htonl(to.address().to_v4().to_uint());
        ::sendto(sinks_.at(i).fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    }

    // Counts everything that has arrived so far.
    void drain() {
        std::uint8_t buffer[2048];
        for (auto& sink : sinks_) {
            for (;;) {
                const auto n = ::recv(sink.fd, buffer, sizeof buffer, 0);
                // An empty datagram gives n = 0 and still counts as one; a negative n ends this
                // sink's turn.
                if (n < 0) break;
                ++sink.datagrams;
                sink.bytes += static_cast<std::size_t>(n);
            }
        }
    }
    std::size_t datagrams(std::size_t i) const { return sinks_.at(i).datagrams; }
    std::size_t total_datagrams() const {
        std::size_t n = 0;
        for (const auto& sink : sinks_) n += sink.datagrams;
        return n;
    }
    std::size_t total_bytes() const {
        std::size_t n = 0;
        for (const auto& sink : sinks_) n += sink.bytes;
        return n;
    }

private:
    struct Sink {
        int fd;
        boost::asio::ip::udp::endpoint address;
        std::size_t datagrams = 0;
        std::size_t bytes = 0;
    };
    std::vector<Sink> sinks_;
};

}  // namespace quorvi::webrtc::e2e
