#pragma once

// A plain UDP socket on loopback, as a test's outsider (or a test's STUN server) uses it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::p2p::test {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;

class RawUdpSocket {
public:
    // On 127.0.0.1, or on ::1 when `v6` (valid() tells whether that worked).
    explicit RawUdpSocket(bool v6 = false) {
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        sockaddr_storage storage{};
        socklen_t len = 0;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof(*a);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof(*a);
        }
        valid_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), len) == 0;
        timeval tv{0, 50'000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &len);
        const auto port = v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&storage)->sin_port;
        local_ = udp::endpoint(make_address(v6 ? "::1" : "127.0.0.1"), ntohs(port));
    }
    bool valid() const { return valid_; }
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
        auto got = receive_stamped_within(limit);
        if (!got) return std::nullopt;
        return std::move(got->data);
    }

    // A datagram and the moment the kernel took it in (the wall clock; none unless stamped).
    struct Stamped {
        Bytes data;
        std::optional<std::chrono::nanoseconds> arrived;
    };

    // From now on, datagrams carry the moment they arrived, which over loopback lies inside the
    // sender's send call: the times a sender sent at, whenever this socket gets to read them.
    // The kernel stamps datagrams as they arrive only a moment after the first socket asks for it
    // (until then, as they are read), so this waits, sending itself datagrams, until it does;
    // false when that did not happen within `limit`. Call it before anything is sent here.
    bool stamp_arrivals(std::chrono::milliseconds limit) {
        const int on = 1;
        if (::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)) != 0) return false;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            send(local_, Bytes{0});
            const auto sent_by = wall_clock();
            const auto got = receive_stamped_within(limit);
            if (got && got->arrived && *got->arrived <= sent_by) return true;
        }
        return false;
    }

    // The first datagram to arrive within `limit`, with its arrival stamp (see stamp_arrivals).
    std::optional<Stamped> receive_stamped_within(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            Bytes buf(2048);
            iovec iov{buf.data(), buf.size()};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            const auto n = ::recvmsg(fd_, &msg, 0);
            if (n <= 0) continue;
            buf.resize(static_cast<std::size_t>(n));
            Stamped got{std::move(buf), std::nullopt};
            for (auto* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
                timespec at{};
                std::memcpy(&at, CMSG_DATA(c), sizeof(at));
                got.arrived = std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec);
            }
            return got;
        }
        return std::nullopt;
    }

private:
    static std::chrono::nanoseconds wall_clock() {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    int fd_ = -1;
    bool valid_ = false;
    udp::endpoint local_;
};

}  // namespace quorvi::p2p::test
