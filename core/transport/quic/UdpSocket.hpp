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
#include "core/transport/quic/MappedBuffer.hpp"
#include "core/transport/quic/PacketIo.hpp"

struct mmsghdr;

namespace quorvi::quic::detail {

// A non-blocking UDP socket with batched I/O: receives with recvmmsg (and UDP GRO where the
// kernel has it), sends a run of equal-sized packets with one UDP GSO send (UDP_SEGMENT) or,
// without GSO, with sendmmsg. All buffers are allocated once, at open; the receive slots (two
// megabytes with GRO) are mapped on their own, outside the heap. Bound to every address, it learns
// each datagram's destination (IP_PKTINFO, IPV6_RECVPKTINFO) and sends from the address given, so
// a peer that dialled one of several addresses of an interface is answered from that address.
// The packet I/O of an endpoint on the LAN.
class UdpSocket final : public PacketIo {
public:
    // Largest datagram (or GRO super-datagram) one receive slot holds.
    static constexpr std::size_t kReceiveSlotSize = 65536;
    static constexpr std::size_t kReceiveSlots = 32;
    static constexpr std::size_t kMaxSendSegments = 64;

    static Result<std::unique_ptr<UdpSocket>> open(const boost::asio::any_io_executor& executor,
                                                   const boost::asio::ip::udp::endpoint& local, bool ipv6_only);
    ~UdpSocket() override;

    const boost::asio::ip::udp::endpoint& local_endpoint() const noexcept override { return local_; }
    const sockaddr* local_sockaddr() const noexcept override {
        return reinterpret_cast<const sockaddr*>(&local_storage_);
    }
    socklen_t local_sockaddr_length() const noexcept override { return local_length_; }

    std::size_t receive_batch() override;
    Datagram datagram(std::size_t index) const override;
    std::size_t receive_capacity() const noexcept override { return kReceiveSlots; }
    void async_wait_readable(WaitHandler handler) override;

    SendStatus send(const sockaddr* to, socklen_t to_length, const sockaddr* from, socklen_t from_length,
                    const std::uint8_t* data, std::size_t segment_size, std::size_t count,
                    std::size_t total_length) override;
    std::size_t max_segments(std::size_t segment_size) const noexcept override;
    void async_wait_writable(WaitHandler handler) override;

    void close() override;

private:
    explicit UdpSocket(const boost::asio::any_io_executor& executor);
    SendStatus send_one_by_one(const sockaddr* to, socklen_t to_length, const std::uint8_t* data,
                               std::size_t segment_size, std::size_t count, std::size_t total_length,
                               const std::uint8_t* source_control, std::size_t source_control_length);
    // The control message that sends from `from` (into `out`, which holds kSourceControlSize
    // bytes); its length, 0 when `from` names no address of ours to send from.
    std::size_t source_control(const sockaddr* from, socklen_t from_length, std::uint8_t* out) const;

    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::endpoint local_;
    sockaddr_storage local_storage_{};
    socklen_t local_length_ = 0;
    bool gso_ = false;
    bool gro_ = false;
    bool pktinfo_ = false;  // destinations are reported (bound to every address)

    MappedBuffer receive_buffer_;
    std::vector<mmsghdr> receive_headers_;
    std::vector<iovec> receive_iovecs_;
    std::vector<sockaddr_storage> receive_addresses_;
    std::vector<std::uint8_t> receive_control_;
    std::vector<std::size_t> receive_segment_sizes_;
    std::vector<sockaddr_storage> receive_destinations_;
    std::vector<socklen_t> receive_destination_lengths_;
    std::vector<mmsghdr> send_headers_;
    std::vector<iovec> send_iovecs_;
};

}  // namespace quorvi::quic::detail
