#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include <sys/socket.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/error/QuorviError.hpp"

struct mmsghdr;

namespace quorvi::quic::detail {

// A non-blocking UDP socket with batched I/O: receives with recvmmsg (and UDP GRO where the
// kernel has it), sends a run of equal-sized packets with one UDP GSO send (UDP_SEGMENT) or,
// without GSO, with sendmmsg. All buffers are allocated once, at open.
class UdpSocket {
public:
    // Largest datagram (or GRO super-datagram) one receive slot holds.
    static constexpr std::size_t kReceiveSlotSize = 65536;
    static constexpr std::size_t kReceiveSlots = 32;
    static constexpr std::size_t kMaxSendSegments = 64;

    struct Datagram {
        const std::uint8_t* data;
        std::size_t length;
        std::size_t segment_size;  // packets inside are this long (the last may be shorter)
        const sockaddr* from;
        socklen_t from_length;
    };

    enum class SendStatus { Sent, WouldBlock, Failed };

    static Result<std::unique_ptr<UdpSocket>> open(const boost::asio::any_io_executor& executor,
                                                   const boost::asio::ip::udp::endpoint& local, bool ipv6_only);
    ~UdpSocket();

    boost::asio::ip::udp::socket& asio_socket() noexcept { return socket_; }
    const boost::asio::ip::udp::endpoint& local_endpoint() const noexcept { return local_; }
    const sockaddr* local_sockaddr() const noexcept { return reinterpret_cast<const sockaddr*>(&local_storage_); }
    socklen_t local_sockaddr_length() const noexcept { return local_length_; }
    bool is_ipv6() const noexcept { return local_.address().is_v6(); }

    // Receives what is queued, up to kReceiveSlots datagrams; 0 when nothing is queued.
    std::size_t receive_batch();
    Datagram datagram(std::size_t index) const;

    // Sends `count` packets of `segment_size` bytes laid out back to back in `data` (the last
    // may be shorter) to one address. Largest `count`: max_segments(segment_size).
    SendStatus send(const sockaddr* to, socklen_t to_length, const std::uint8_t* data, std::size_t segment_size,
                    std::size_t count, std::size_t total_length);
    std::size_t max_segments(std::size_t segment_size) const noexcept;

    void close();

private:
    explicit UdpSocket(const boost::asio::any_io_executor& executor);
    SendStatus send_one_by_one(const sockaddr* to, socklen_t to_length, const std::uint8_t* data,
                               std::size_t segment_size, std::size_t count, std::size_t total_length);

    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::endpoint local_;
    sockaddr_storage local_storage_{};
    socklen_t local_length_ = 0;
    bool gso_ = false;
    bool gro_ = false;

    std::vector<std::uint8_t> receive_buffer_;
    std::vector<mmsghdr> receive_headers_;
    std::vector<iovec> receive_iovecs_;
    std::vector<sockaddr_storage> receive_addresses_;
    std::vector<std::uint8_t> receive_control_;
    std::vector<std::size_t> receive_segment_sizes_;
    std::vector<mmsghdr> send_headers_;
    std::vector<iovec> send_iovecs_;
};

}  // namespace quorvi::quic::detail
