#pragma once

// A plain UDP socket on loopback, as a test's outsider (or a test's STUN server) uses it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::p2p::test {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;

class RawUdpSocket {
public:
    RawUdpSocket() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        timeval tv{0, 50'000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        socklen_t len = sizeof(a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        local_ = udp::endpoint(make_address("127.0.0.1"), ntohs(a.sin_port));
    }
    ~RawUdpSocket() { ::close(fd_); }
    const udp::endpoint& local() const { return local_; }
    void send(const udp::endpoint& to, const Bytes& data) {
        ::sendto(fd_, data.data(), data.size(), 0, to.data(), static_cast<socklen_t>(to.size()));
    }
    // Every datagram that arrives within `window`.
    std::vector<Bytes> receive_for(std::chrono::milliseconds window) {
        std::vector<Bytes> got;
        const auto end = std::chrono::steady_clock::now() + window;
        while (std::chrono::steady_clock::now() < end) {
            Bytes buf(2048);
            const auto n = ::recv(fd_, buf.data(), buf.size(), 0);
            if (n <= 0) continue;
            buf.resize(static_cast<std::size_t>(n));
            got.push_back(std::move(buf));
        }
        return got;
    }
    // The first datagram to arrive within `limit`, if any.
    std::optional<Bytes> receive_within(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            Bytes buf(2048);
            const auto n = ::recv(fd_, buf.data(), buf.size(), 0);
            if (n <= 0) continue;
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
    udp::endpoint local_;
};

}  // namespace quorvi::p2p::test
