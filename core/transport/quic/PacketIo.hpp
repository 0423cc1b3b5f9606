#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/socket.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

namespace quorvi::quic {

// What a QUIC endpoint sends its packets through and receives them from: a UDP socket (with
// batched I/O on the LAN), or a layer that carries them over paths of its own (direct UDP or a
// relay) and shows the endpoint one stable address per peer. The endpoint calls it from its
// strand only, and gives every address it sends to back exactly as a datagram brought it.
class PacketIo {
public:
    struct Datagram {
        const std::uint8_t* data;
        std::size_t length;
        std::size_t segment_size;  // packets inside are this long (the last may be shorter); 0: one packet
        const sockaddr* from;
        socklen_t from_length;
        // The address it was sent to, with our port, when the socket listens on every address
        // and the system said; null otherwise. Replies leave from it.
        const sockaddr* to = nullptr;
        socklen_t to_length = 0;
    };

    enum class SendStatus { Sent, WouldBlock, Failed };

    // Completes once, through the executor associated with it (the endpoint's strand); an error
    // means no more will come.
    using WaitHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

    virtual ~PacketIo() = default;

    // The endpoint's own address: what it reports, and the local side of every path.
    virtual const boost::asio::ip::udp::endpoint& local_endpoint() const noexcept = 0;
    virtual const sockaddr* local_sockaddr() const noexcept = 0;
    virtual socklen_t local_sockaddr_length() const noexcept = 0;
    bool is_ipv6() const noexcept { return local_endpoint().address().is_v6(); }

    // Receives what is queued, up to receive_capacity() datagrams; 0 when nothing is. The
    // datagrams stay valid until the next call.
    virtual std::size_t receive_batch() = 0;
    virtual Datagram datagram(std::size_t index) const = 0;
    virtual std::size_t receive_capacity() const noexcept = 0;
    // Completes when datagrams may be there to receive.
    virtual void async_wait_readable(WaitHandler handler) = 0;

    // Sends `count` packets of `segment_size` bytes laid out back to back in `data` (the last
    // may be shorter) to one address, from the local address `from` when it names one (a
    // datagram's `to`; null or unspecified: the system chooses). Largest `count`:
    // max_segments(segment_size).
    virtual SendStatus send(const sockaddr* to, socklen_t to_length, const sockaddr* from, socklen_t from_length,
                            const std::uint8_t* data, std::size_t segment_size, std::size_t count,
                            std::size_t total_length) = 0;
    virtual std::size_t max_segments(std::size_t segment_size) const noexcept = 0;
    // Completes when a send that would have blocked may go through.
    virtual void async_wait_writable(WaitHandler handler) = 0;

    // Ends all I/O: pending waits complete with an error.
    virtual void close() = 0;

    // The connection to `to` declared `count` packets lost (only connections that count their
    // losses, TransportSettings::count_lost_packets, report them). A layer with paths of its own
    // charges them to the path it sends that peer's packets over.
    virtual void packets_lost(const sockaddr* to, socklen_t to_length, std::uint64_t count) {
        (void)to;
        (void)to_length;
        (void)count;
    }
};

}  // namespace quorvi::quic
