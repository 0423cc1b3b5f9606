/*
 * Opens an IPv4 and an optional IPv6 UDP socket for multicast DNS and moves datagrams through them
 * with recvmsg and sendmsg, whose control data carries the interface index. The order of use is
 * open(), then start() and join() per interface. start() arms a readiness wait on each open
 * socket; a completed wait reads a batch, hands each datagram to the receiver, and then either
 * waits again or posts another batch. Both sockets share one receive buffer, so their handlers
 * must not run in parallel. An atomic flag lets another thread stop the reading.
 */
#include "core/discovery/MdnsSockets.hpp"

#include "core/discovery/DnsMessage.hpp"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>

namespace quorvi::discovery {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// Datagrams read in one go: a socket that stays readable (a flood) yields the thread to other
// work (timers, a stop) between batches instead of holding it.
constexpr int kReceiveBatch = 64;

const in_addr kGroupV4 = {htonl(0xE00000FBu)};  // 224.0.0.251
// ff02::fb, the link-local IPv6 group.
const in6_addr kGroupV6 = {{{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb}}};

// The size passed to the kernel is that of T, so the value must have exactly the type the option
// expects. On failure errno is left for the caller to read.
template <typename T>
bool set_opt(int fd, int level, int name, const T& value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Only opening, the two reuse options and the bind decide the result; the remaining options are
// best effort. A failure can leave the socket open, which is why open() closes the IPv6 one
// itself.
std::expected<void, std::string> open_one(udp::socket& s, bool v6, std::uint16_t port) {
    boost::system::error_code ec;
    s.open(v6 ? udp::v6() : udp::v4(), ec);
    if (ec) return std::unexpected(fmt::format("socket: {}", ec.message()));
    const int fd = s.native_handle();
    const int one = 1;
    const int zero = 0;
    const int hops = 255;
    // These must be set before the bind, otherwise the port could not be shared with another
    // responder on the machine.
    if (!set_opt(fd, SOL_SOCKET, SO_REUSEADDR, one) || !set_opt(fd, SOL_SOCKET, SO_REUSEPORT, one)) {
        return std::unexpected(fmt::format("SO_REUSEADDR/SO_REUSEPORT: {}", std::strerror(errno)));
    }
    if (v6) {
        // Keeps IPv4 traffic off this socket, which has its own IPv4 counterpart.
        set_opt(fd, IPPROTO_IPV6, IPV6_V6ONLY, one);
        // Asks the kernel to attach the arrival interface to each datagram; without it
        // read_batch() would report index 0.
        set_opt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, one);
        set_opt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops);
        set_opt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, one);
#ifdef IPV6_MULTICAST_ALL
        // With this off, the socket gets only groups it joined itself, not those joined by other
        // sockets on the machine.
        set_opt(fd, IPPROTO_IPV6, IPV6_MULTICAST_ALL, zero);
#endif
    } else {
        set_opt(fd, IPPROTO_IP, IP_PKTINFO, one);
        set_opt(fd, IPPROTO_IP, IP_MULTICAST_TTL, hops);
        set_opt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, one);
        set_opt(fd, IPPROTO_IP, IP_MULTICAST_ALL, zero);
    }
    s.non_blocking(true, ec);
    s.bind(udp::endpoint(v6 ? asio::ip::address(asio::ip::address_v6::any())
                            : asio::ip::address(asio::ip::address_v4::any()),
                         port),
           ec);
    if (ec) return std::unexpected(fmt::format("bind to port {}: {}", port, ec.message()));
    return {};
}

}  // namespace

// The extra byte exposes oversized datagrams: one of kMaxMessageSize + 1 bytes fits but fails the
// length check, and a longer one sets MSG_TRUNC.
MdnsSockets::MdnsSockets(asio::io_context& io) : v4_(io), v6_(io), buffer_(dns::kMaxMessageSize + 1) {}

std::expected<void, std::string> MdnsSockets::open(std::uint16_t port) {
    if (auto r = open_one(v4_, false, port); !r) return std::unexpected("IPv4 " + r.error());
    // A closed IPv6 socket is the mark for "no IPv6": start(), membership(), send() and has_v6()
    // all test is_open().
    if (!open_one(v6_, true, port)) {
        boost::system::error_code ec;
        v6_.close(ec);
    }
    return {};
}

void MdnsSockets::start(Receiver receiver) {
    // Stored before the first wait is armed, so that no datagram finds an empty receiver.
    receiver_ = std::move(receiver);
    receive(v4_, false);
    if (v6_.is_open()) receive(v6_, true);
}

// Closing ends the pending waits with an error, and their handlers then return without arming new
// ones.
void MdnsSockets::close() {
    boost::system::error_code ec;
    v4_.close(ec);
    v6_.close(ec);
}

void MdnsSockets::join(unsigned ifindex) { membership(ifindex, true); }

void MdnsSockets::leave(unsigned ifindex) { membership(ifindex, false); }

// Joins or leaves the group on one interface, chosen by index rather than by address. Results are
// ignored, so joining twice or leaving an interface that has vanished does not disturb the caller.
void MdnsSockets::membership(unsigned ifindex, bool join) {
    ip_mreqn m4{};
    m4.imr_multiaddr = kGroupV4;
    m4.imr_ifindex = static_cast<int>(ifindex);
    set_opt(v4_.native_handle(), IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, m4);
    if (v6_.is_open()) {
        ipv6_mreq m6{};
        m6.ipv6mr_multiaddr = kGroupV6;
        m6.ipv6mr_interface = ifindex;
        set_opt(v6_.native_handle(), IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, m6);
    }
}

void MdnsSockets::receive(udp::socket& socket, bool v6) {
    // Waits for readiness only, since the read itself needs recvmsg to obtain the interface. The
    // handler holds `this` and a reference to the socket, so the object must outlive its pending
    // handlers.
    socket.async_wait(udp::socket::wait_read, [this, &socket, v6](const boost::system::error_code& ec) {
        // A wait that completed just before close() still runs: it reads and waits no more.
        if (ec || !socket.is_open() || stopped_.load(std::memory_order_relaxed)) return;
        read_batch(socket, v6);
    });
}

void MdnsSockets::read_batch(udp::socket& socket, bool v6) {
    for (int read = 0; read < kReceiveBatch; ++read) {
        // Checked before each datagram, so a stop takes effect after the one in hand at the
        // latest.
        if (stopped_.load(std::memory_order_relaxed)) return;
        sockaddr_storage from{};
        iovec iov{buffer_.data(), buffer_.size()};
        alignas(cmsghdr) unsigned char control[256];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket.native_handle(), &msg, MSG_DONTWAIT);
        if (n < 0) {
            // Drained: the next datagram wakes the wait.
            receive(socket, v6);
            return;
        }
        // Larger than any multicast DNS message: dropped unread.
        if ((msg.msg_flags & MSG_TRUNC) != 0 || static_cast<std::size_t>(n) > dns::kMaxMessageSize) continue;
        // Stays 0, which is no valid interface index, when the datagram carries no packet info.
        unsigned ifindex = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (!v6 && c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                // Copied rather than cast, because the control data need not be aligned for the
                // struct.
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                ifindex = static_cast<unsigned>(info.ipi_ifindex);
            } else if (v6 && c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                in6_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                ifindex = info.ipi6_ifindex;
            }
        }
        udp::endpoint endpoint;
        // Copies the raw address including its family, from which the endpoint derives whether it
        // is IPv4 or IPv6. The cap is the size of the larger of the two address forms.
        std::memcpy(endpoint.data(), &from, std::min<std::size_t>(msg.msg_namelen, sizeof(sockaddr_in6)));
        // The span points into buffer_, which the next read overwrites; a receiver that needs the
        // bytes later must copy them.
        if (receiver_) receiver_(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(n)), endpoint, ifindex);
    }
    // More may wait, and no new arrival need announce them: the next batch is read after what
    // else is queued, unless the socket has closed by then.
    asio::post(socket.get_executor(), [this, &socket, v6] {
        if (socket.is_open() && !stopped_.load(std::memory_order_relaxed)) read_batch(socket, v6);
    });
}

// `v6` selects the socket, so a given `to` must be of the same family. `ifindex` goes into the
// control data and decides the outgoing interface, for the group as well as for a single receiver.
void MdnsSockets::send(bool v6, unsigned ifindex, std::span<const std::uint8_t> bytes, const udp::endpoint* to) {
    udp::socket& s = v6 ? v6_ : v4_;
    if (!s.is_open()) return;
    sockaddr_storage dest{};
    socklen_t dest_len = 0;
    // Sized for in6_pktinfo, the larger of the two structs, so one buffer serves both families.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    msghdr msg{};
    // iovec has no const form; sendmsg only reads the bytes.
    iovec iov{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (to != nullptr) {
        dest_len = static_cast<socklen_t>(to->size());
        std::memcpy(&dest, to->data(), dest_len);
    } else if (v6) {
        auto* d = reinterpret_cast<sockaddr_in6*>(&dest);
        d->sin6_family = AF_INET6;
        d->sin6_port = htons(5353);
        d->sin6_addr = kGroupV6;
        // A link-local group address is ambiguous without the interface it applies to.
        d->sin6_scope_id = ifindex;
        dest_len = sizeof(sockaddr_in6);
    } else {
        auto* d = reinterpret_cast<sockaddr_in*>(&dest);
        d->sin_family = AF_INET;
        d->sin_port = htons(5353);
        d->sin_addr = kGroupV4;
        dest_len = sizeof(sockaddr_in);
    }
    msg.msg_name = &dest;
    msg.msg_namelen = dest_len;
    msg.msg_control = control;
    cmsghdr* c = reinterpret_cast<cmsghdr*>(control);
    if (v6) {
        c->cmsg_level = IPPROTO_IPV6;
        c->cmsg_type = IPV6_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
        in6_pktinfo info{};
        info.ipi6_ifindex = ifindex;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        // CMSG_LEN covers header and data, while CMSG_SPACE also counts the trailing padding,
        // which the total length includes.
        msg.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
    } else {
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = static_cast<int>(ifindex);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        msg.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
    }
    // A full send buffer or a vanished interface loses this datagram only; multicast DNS repeats.
    (void)::sendmsg(s.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace quorvi::discovery
