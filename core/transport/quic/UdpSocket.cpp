/*
 * Moves batches of UDP packets between fixed buffers and the kernel, using segmentation offload
 * where the kernel accepts it. open binds the socket, probes for GSO, GRO and destination
 * reporting, and sizes the buffers from the answers. receive_batch fills the slots, and datagram
 * then describes one of them until the next receive_batch reuses it. send makes one GSO call or
 * hands over to send_one_by_one, which builds its messages in shared scratch arrays, so sends on
 * one socket must not overlap. The destination of a received datagram can be passed back as the
 * source of a reply.
 */
#include "core/transport/quic/UdpSocket.hpp"

#include <boost/asio/ip/v6_only.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#ifndef UDP_SEGMENT
// These three fallbacks carry the Linux values, so the code builds with system headers that lack
// the names. Whether the running kernel knows the options is found out in open.
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif
#ifndef SOL_UDP
#define SOL_UDP 17
#endif

namespace quorvi::quic::detail {

namespace {

// Room per receive slot for the GRO size and the destination address, plus spare bytes. On 64-bit
// Linux this is 24 + 24 + 40 + 64 = 152 bytes, a multiple of 8, so the control headers of each
// slot stay aligned in the one shared array.
constexpr std::size_t kControlSize =
    CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(std::uint16_t)) + CMSG_SPACE(sizeof(in6_pktinfo)) + 64;
// The source's control message: the larger of the two families'.
constexpr std::size_t kSourceControlSize = CMSG_SPACE(sizeof(in6_pktinfo));
// Socket buffers large enough to absorb bursts at loopback speed.
constexpr int kSocketBufferSize = 8 * 1024 * 1024;

// The force option may exceed the system's buffer limit but needs a privilege. Without it, the
// plain option is tried, which the kernel caps at that limit. A smaller buffer is accepted, so no
// result is reported.
void enlarge_buffer(int fd, int force_option, int option) {
    const int size = kSocketBufferSize;
    if (setsockopt(fd, SOL_SOCKET, force_option, &size, sizeof(size)) != 0) {
        setsockopt(fd, SOL_SOCKET, option, &size, sizeof(size));
    }
}

}  // namespace

UdpSocket::UdpSocket(const boost::asio::any_io_executor& executor) : socket_(executor) {}

UdpSocket::~UdpSocket() { close(); }

Result<std::unique_ptr<UdpSocket>> UdpSocket::open(const boost::asio::any_io_executor& executor,
                                                   const boost::asio::ip::udp::endpoint& local, bool ipv6_only) {
    // Owned from the start, so each early return below closes the descriptor through the
    // destructor.
    std::unique_ptr<UdpSocket> self(new UdpSocket(executor));
    boost::system::error_code ec;
    self->socket_.open(local.protocol(), ec);
    if (ec) return fail(QuorviError::io(std::error_code(ec.value(), std::system_category()), "udp socket"));
    if (local.address().is_v6()) {
        // Must come before bind, because Linux refuses to change this option on a bound socket.
        self->socket_.set_option(boost::asio::ip::v6_only(ipv6_only), ec);
        if (ec) return fail(QuorviError::io(std::error_code(ec.value(), std::system_category()), "IPV6_V6ONLY"));
    }
    self->socket_.non_blocking(true, ec);
    // Skipped when the previous call failed, so that its error is still in `ec` for the check
    // below.
    if (!ec) self->socket_.bind(local, ec);
    if (ec) return fail(QuorviError::io(std::error_code(ec.value(), std::system_category())));
    // Read back after bind because a requested port of 0 is replaced by the port the system chose.
    // receive_batch puts this port into the destinations it reports.
    self->local_ = self->socket_.local_endpoint(ec);
    if (ec) return fail(QuorviError::io(std::error_code(ec.value(), std::system_category())));
    std::memcpy(&self->local_storage_, self->local_.data(), self->local_.size());
    self->local_length_ = static_cast<socklen_t>(self->local_.size());

    const int fd = self->socket_.native_handle();
    enlarge_buffer(fd, SO_RCVBUFFORCE, SO_RCVBUF);
    enlarge_buffer(fd, SO_SNDBUFFORCE, SO_SNDBUF);
    int zero = 0;
    // A size of 0 leaves segmentation off for the socket as a whole and only tests whether the
    // kernel knows the option. The real size goes with each send as a control message.
    self->gso_ = setsockopt(fd, SOL_UDP, UDP_SEGMENT, &zero, sizeof(zero)) == 0;
    int one = 1;
    self->gro_ = setsockopt(fd, SOL_UDP, UDP_GRO, &one, sizeof(one)) == 0;
    // Bound to every address: replies must leave from the address each peer dialled, which only
    // the datagram's destination tells.
    if (self->local_.address().is_unspecified()) {
        self->pktinfo_ = self->local_.address().is_v4()
                             ? setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof(one)) == 0
                             : setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof(one)) == 0;
    }

    const std::size_t slots = kReceiveSlots;
    // A GRO receive can join many packets into almost 64 KiB, so the slots grow to match: 32 *
    // 65,536 bytes is 2 MiB, against 32 * 2048 = 64 KiB without GRO.
    const std::size_t slot_size = self->gro_ ? kReceiveSlotSize : 2048;
    auto receive_buffer = MappedBuffer::map(slots * slot_size);
    if (!receive_buffer) return fail(receive_buffer.error());
    self->receive_buffer_ = *std::move(receive_buffer);
    self->receive_headers_.resize(slots);
    self->receive_iovecs_.resize(slots);
    self->receive_addresses_.resize(slots);
    self->receive_control_.resize(slots * kControlSize);
    self->receive_segment_sizes_.resize(slots);
    self->receive_destinations_.resize(slots);
    self->receive_destination_lengths_.resize(slots);
    for (std::size_t i = 0; i < slots; ++i) {
        // Taken after the mapping has moved into the object, so the pointers refer to the buffer
        // that is kept. Slot i starts at i * slot_size.
        self->receive_iovecs_[i] = iovec{self->receive_buffer_.data() + i * slot_size, slot_size};
    }
    self->send_headers_.resize(kMaxSendSegments);
    self->send_iovecs_.resize(kMaxSendSegments);
    return self;
}

// Returns how many slots were filled. 0 stands for an empty queue, a closed socket or an error
// that is not retried, and the caller cannot tell them apart.
std::size_t UdpSocket::receive_batch() {
    const int fd = socket_.native_handle();
    if (fd < 0) return 0;
    // The kernel overwrites the name length, control length and flags with what it delivered, so
    // the headers are rebuilt before each batch. Otherwise a short address or control message
    // would shrink the room for the next one.
    for (std::size_t i = 0; i < receive_headers_.size(); ++i) {
        auto& h = receive_headers_[i].msg_hdr;
        h = msghdr{};
        h.msg_name = &receive_addresses_[i];
        h.msg_namelen = sizeof(sockaddr_storage);
        h.msg_iov = &receive_iovecs_[i];
        h.msg_iovlen = 1;
        h.msg_control = receive_control_.data() + i * kControlSize;
        h.msg_controllen = kControlSize;
        receive_headers_[i].msg_len = 0;
    }
    for (;;) {
        const int n = recvmmsg(fd, receive_headers_.data(), static_cast<unsigned>(receive_headers_.size()),
                               MSG_DONTWAIT, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            // EAGAIN: nothing queued. ECONNREFUSED and the like report an ICMP error for an
            // earlier send; QUIC recovers from lost packets on its own.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            // Reporting a pending error clears it, so trying again can reach datagrams queued
            // behind it.
            if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) continue;
            return 0;
        }
        for (int i = 0; i < n; ++i) {
            const auto slot = static_cast<std::size_t>(i);
            auto& h = receive_headers_[slot].msg_hdr;
            // Starts as the full length, meaning a single packet. If GRO joined packets, the
            // control message below replaces it: 6000 bytes with a size of 1200 are five packets.
            // The last packet may be shorter than the rest.
            std::size_t segment = receive_headers_[slot].msg_len;
            // Clears what an earlier batch left in this slot. A length of 0 is how datagram knows
            // that no destination was reported.
            receive_destination_lengths_[slot] = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
                if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
                    int gso_size = 0;
                    std::memcpy(&gso_size, CMSG_DATA(c), sizeof(gso_size));
                    if (gso_size > 0) segment = static_cast<std::size_t>(gso_size);
                } else if (pktinfo_ && local_.address().is_v4() && c->cmsg_level == IPPROTO_IP &&
                           c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(c), sizeof(info));
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    // The control message carries only an address, so the port is taken from the
                    // bound endpoint.
                    to.sin_port = htons(local_.port());
                    to.sin_addr = info.ipi_addr;
                    std::memcpy(&receive_destinations_[slot], &to, sizeof(to));
                    receive_destination_lengths_[slot] = sizeof(to);
                } else if (pktinfo_ && local_.address().is_v6() && c->cmsg_level == IPPROTO_IPV6 &&
                           c->cmsg_type == IPV6_PKTINFO) {
                    // A dual-stack socket's IPv4 datagrams come with the IPv4-mapped destination.
                    in6_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(c), sizeof(info));
                    sockaddr_in6 to{};
                    to.sin6_family = AF_INET6;
                    to.sin6_port = htons(local_.port());
                    to.sin6_addr = info.ipi6_addr;
                    // A link-local destination is only reachable on its own interface.
                    if (IN6_IS_ADDR_LINKLOCAL(&info.ipi6_addr)) to.sin6_scope_id = info.ipi6_ifindex;
                    std::memcpy(&receive_destinations_[slot], &to, sizeof(to));
                    receive_destination_lengths_[slot] = sizeof(to);
                }
            }
            receive_segment_sizes_[slot] = segment;
        }
        return static_cast<std::size_t>(n);
    }
}

// `index` must be below the count the last receive_batch returned. The result points into the
// slot's buffers and copies nothing, so it is valid only until the next receive_batch or the end
// of the socket.
UdpSocket::Datagram UdpSocket::datagram(std::size_t index) const {
    const auto& h = receive_headers_[index];
    const socklen_t to_length = receive_destination_lengths_[index];
    return Datagram{static_cast<const std::uint8_t*>(h.msg_hdr.msg_iov->iov_base),
                    h.msg_len,
                    receive_segment_sizes_[index],
                    reinterpret_cast<const sockaddr*>(h.msg_hdr.msg_name),
                    h.msg_hdr.msg_namelen,
                    to_length == 0 ? nullptr : reinterpret_cast<const sockaddr*>(&receive_destinations_[index]),
                    to_length};
}

std::size_t UdpSocket::max_segments(std::size_t segment_size) const noexcept {
    // Without GSO each packet is its own message, so only the size of the send arrays counts.
    if (!gso_) return kMaxSendSegments;
    // A GSO send is one UDP datagram to the kernel: at most 64 segments and 65,507 bytes.
    const std::size_t by_size = 65000 / (segment_size == 0 ? 1 : segment_size);
    // With 1200-byte segments 65000 / 1200 gives 54, which is below 64 and so is the answer.
    // 1000-byte segments give 65, cut to 64. A segment above 65,000 bytes gives 0, raised to 1 so
    // that a caller can always send something.
    return std::max<std::size_t>(1, std::min(kMaxSendSegments, by_size));
}

// Writes the control message at the start of `out` and returns the padded space it takes, so
// another message can follow directly. `out` must be aligned for cmsghdr and zeroed, as send
// prepares it. Returning 0 leaves the choice of source address to the system.
std::size_t UdpSocket::source_control(const sockaddr* from, socklen_t from_length, std::uint8_t* out) const {
    if (!pktinfo_ || from == nullptr) return 0;
    if (local_.address().is_v4() && from->sa_family == AF_INET && from_length >= socklen_t(sizeof(sockaddr_in))) {
        sockaddr_in source{};
        std::memcpy(&source, from, sizeof(source));
        // The wildcard address names no particular source, so routing chooses.
        if (source.sin_addr.s_addr == htonl(INADDR_ANY)) return 0;
        auto* c = reinterpret_cast<cmsghdr*>(out);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        // When sending, ipi_spec_dst is the field that sets the source address. The interface
        // index stays 0, which leaves the interface to routing.
        info.ipi_spec_dst = source.sin_addr;
        std::memcpy(CMSG_DATA(c), &info, sizeof(info));
        return CMSG_SPACE(sizeof(in_pktinfo));
    }
    if (local_.address().is_v6() && from->sa_family == AF_INET6 && from_length >= socklen_t(sizeof(sockaddr_in6))) {
        sockaddr_in6 source{};
        std::memcpy(&source, from, sizeof(source));
        if (IN6_IS_ADDR_UNSPECIFIED(&source.sin6_addr)) return 0;
        // An IPv4-mapped source (a dual-stack socket's IPv4 peer) goes the same way: the system
        // takes its IPv4 address.
        auto* c = reinterpret_cast<cmsghdr*>(out);
        c->cmsg_level = IPPROTO_IPV6;
        c->cmsg_type = IPV6_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
        in6_pktinfo info{};
        info.ipi6_addr = source.sin6_addr;
        // Passes on the interface that receive_batch recorded for link-local destinations. For
        // other addresses it left the scope at 0, which ties the reply to no interface.
        info.ipi6_ifindex = source.sin6_scope_id;
        std::memcpy(CMSG_DATA(c), &info, sizeof(info));
        return CMSG_SPACE(sizeof(in6_pktinfo));
    }
    return 0;
}

// `data` holds `count` packets back to back, each of `segment_size` bytes except the last, which
// may be shorter; `total_length` is their sum. Three packets of 1200 with a total of 3000 are
// 1200, 1200 and 600 bytes. WouldBlock means that nothing was sent, so the caller can offer the
// same run again.
UdpSocket::SendStatus UdpSocket::send(const sockaddr* to, socklen_t to_length, const sockaddr* from,
                                      socklen_t from_length, const std::uint8_t* data, std::size_t segment_size,
                                      std::size_t count, std::size_t total_length) {
    const int fd = socket_.native_handle();
    if (fd < 0) return SendStatus::Failed;
    // Zeroed because CMSG_SPACE includes padding that is not written below, and aligned because
    // cmsghdr structures are built in place.
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(std::uint16_t)) + kSourceControlSize] = {};
    const std::size_t source_length = source_control(from, from_length, control);
    if (count <= 1 || !gso_) {
        return send_one_by_one(to, to_length, data, segment_size, count, total_length, control, source_length);
    }

    iovec iov{const_cast<std::uint8_t*>(data), total_length};
    msghdr h{};
    h.msg_name = const_cast<sockaddr*>(to);
    h.msg_namelen = to_length;
    h.msg_iov = &iov;
    h.msg_iovlen = 1;
    h.msg_control = control;
    // Counts only the space in use. On 64-bit Linux an IPv4 source takes 32 bytes, so the segment
    // message starts at offset 32; with no source it starts at 0.
    h.msg_controllen = source_length + CMSG_SPACE(sizeof(std::uint16_t));
    // The segment size after the source's message, if there is one.
    auto* c = reinterpret_cast<cmsghdr*>(control + source_length);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const auto segment = static_cast<std::uint16_t>(segment_size);
    std::memcpy(CMSG_DATA(c), &segment, sizeof(segment));
    for (;;) {
        const ssize_t n = sendmsg(fd, &h, 0);
        // The kernel takes a GSO run whole or not at all, so there is no partial count to handle
        // here, unlike with sendmmsg.
        if (n >= 0) return SendStatus::Sent;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return SendStatus::WouldBlock;
        if (errno == EIO || errno == EINVAL || errno == EOPNOTSUPP) {
            // The route cannot segment (no checksum offload); stop using GSO on this socket.
            gso_ = false;
            // The failed call sent nothing, so the whole run is sent again, with the same source
            // message. gso_ stays false from now on, so later sends come straight here and
            // max_segments stops applying the byte limit.
            return send_one_by_one(to, to_length, data, segment_size, count, total_length, control, source_length);
        }
        // Unreachable destinations and the like: the packets are lost, as on the wire.
        return SendStatus::Sent;
    }
}

// Sends the run with one message per packet, in batches no larger than the send arrays: 100
// packets go as 64 and then 36. A count of 0 sends nothing and reports Sent.
UdpSocket::SendStatus UdpSocket::send_one_by_one(const sockaddr* to, socklen_t to_length, const std::uint8_t* data,
                                                 std::size_t segment_size, std::size_t count,
                                                 std::size_t total_length, const std::uint8_t* source_control,
                                                 std::size_t source_control_length) {
    const int fd = socket_.native_handle();
    std::size_t done = 0;
    while (done < count) {
        // Packets before the last are full size, so the number already sent gives the position to
        // resume from: after 2 packets of 1200 bytes the next starts at 2400.
        std::size_t offset = done * segment_size;
        std::size_t batch = 0;
        for (std::size_t i = done; i < count && batch < send_headers_.size(); ++i, ++batch) {
            // Only the last packet can be shorter. With 3000 bytes in total and an offset of 2400,
            // min(1200, 600) gives 600.
            const std::size_t len = std::min(segment_size, total_length - offset);
            send_iovecs_[batch] = iovec{const_cast<std::uint8_t*>(data) + offset, len};
            auto& h = send_headers_[batch].msg_hdr;
            h = msghdr{};
            h.msg_name = const_cast<sockaddr*>(to);
            h.msg_namelen = to_length;
            h.msg_iov = &send_iovecs_[batch];
            h.msg_iovlen = 1;
            if (source_control_length > 0) {
                // The kernel only reads it: every message of the batch shares one.
                h.msg_control = const_cast<std::uint8_t*>(source_control);
                h.msg_controllen = source_control_length;
            }
            offset += len;
        }
        const int n = sendmmsg(fd, send_headers_.data(), static_cast<unsigned>(batch), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Would block after some packets went out: the rest count as lost, which QUIC
            // recovers from; only a send that moved nothing is retried by the caller.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return done == 0 ? SendStatus::WouldBlock : SendStatus::Sent;
            // Unreachable destinations and the like: the packets are lost, as on the wire.
            return SendStatus::Sent;
        }
        // sendmmsg may take only part of the batch. The loop then rebuilds the headers from the
        // first packet that was not sent.
        done += static_cast<std::size_t>(n);
    }
    return SendStatus::Sent;
}

// Waits once for readiness and reads nothing. The handler calls receive_batch itself and must
// start a new wait to hear of later datagrams.
void UdpSocket::async_wait_readable(WaitHandler handler) {
    socket_.async_wait(boost::asio::ip::udp::socket::wait_read, std::move(handler));
}

void UdpSocket::async_wait_writable(WaitHandler handler) {
    socket_.async_wait(boost::asio::ip::udp::socket::wait_write, std::move(handler));
}

// May be called repeatedly, and the destructor calls it too. Pending waits complete with an abort
// error. Afterwards the native handle is negative, which makes receive_batch return 0 and send
// return Failed.
void UdpSocket::close() {
    boost::system::error_code ec;
    if (socket_.is_open()) socket_.close(ec);
}

}  // namespace quorvi::quic::detail
