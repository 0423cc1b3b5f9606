/*
 * Finds the local addresses worth offering to a WebRTC peer and binds one UDP socket to each.
 * Every bound address is registered with the engine as a host candidate, and the sockets come back
 * with the endpoint they really got. An address that fails at any step is left out, so the result
 * can be shorter than the address list, or empty.
 */
#include "core/session/webrtc/IceSockets.hpp"

#include "core/wan/InterfaceAddresses.hpp"
#include "core/wan/IpAddressClass.hpp"
#include "core/wan/LocalAddresses.hpp"

#include <algorithm>

#include <boost/asio/ip/v6_only.hpp>

#include <sys/socket.h>

namespace quorvi::session {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Two public IPv6 resolvers, used only to ask the routing table for a source address.
constexpr const char* kRouteProbeV6[] = {"2001:4860:4860::8888", "2606:4700:4700::1111"};

// Socket buffers for bursts of media: a full receive buffer drops datagrams, ICE checks among them.
constexpr int kSocketBuffer = 4 << 20;

bool usable_global_v6(const asio::ip::address& ip) {
    // The family test comes first because to_v6() throws on an IPv4 address.
    if (!ip.is_v6() || ip.is_loopback() || ip.to_v6().is_link_local()) return false;
    return !wan::is_unusable_direct_ip(ip);
}

void add_unique(std::vector<asio::ip::address_v6>& out, const asio::ip::address& ip) {
    const auto v6 = ip.to_v6();
    if (std::find(out.begin(), out.end(), v6) == out.end()) out.push_back(v6);
}

// The FORCE options exceed the system's buffer maximum but need a privilege; without it the plain
// options apply, capped at that maximum. Failure is ignored, as the socket still works with
// smaller buffers.
void size_buffers(udp::socket& socket) {
    const int fd = socket.native_handle();
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
}

std::optional<BoundCandidateSocket> bind_one(webrtc::RtcEngine& engine, const asio::any_io_executor& executor,
                                             const asio::ip::address& ip) {
    auto socket = std::make_shared<udp::socket>(executor);
    boost::system::error_code ec;
    socket->open(ip.is_v4() ? udp::v4() : udp::v6(), ec);
    // Keeps the IPv6 socket from taking IPv4 traffic as well; each IPv4 address has a socket of
    // its own.
    if (!ec && ip.is_v6()) socket->set_option(asio::ip::v6_only(true), ec);
    // Port 0 lets the system choose, so the real port must be read back before the candidate is
    // made.
    if (!ec) socket->bind(udp::endpoint(ip, 0), ec);
    if (ec) return std::nullopt;
    const auto local = socket->local_endpoint(ec);
    if (ec) return std::nullopt;
    auto candidate = webrtc::make_host_candidate(local);
    if (!candidate || !engine.add_local_candidate(*candidate)) return std::nullopt;
    socket->non_blocking(true, ec);
    if (ec) return std::nullopt;
    size_buffers(*socket);
    return BoundCandidateSocket{local, std::move(socket)};
}

}  // namespace

// Route sources come first, so the addresses the system would pick for outgoing traffic lead the
// list; interface addresses then add what is missing, without duplicates.
std::vector<asio::ip::address_v6> local_global_ipv6s() {
    std::vector<asio::ip::address_v6> out;
    for (const char* resolver : kRouteProbeV6) {
        const auto source = wan::route_source_address(asio::ip::make_address(resolver), 53);
        if (source && usable_global_v6(*source)) add_unique(out, *source);
    }
    if (auto interfaces = wan::list_interface_addresses()) {
        for (const auto& entry : *interfaces) {
            if (usable_global_v6(entry.address)) add_unique(out, entry.address);
        }
    }
    return out;
}

HostIceAddresses host_ice_addresses() { return HostIceAddresses{wan::local_private_ipv4s(), local_global_ipv6s()}; }

std::vector<BoundCandidateSocket> bind_host_ice_sockets(webrtc::RtcEngine& engine, const asio::any_io_executor& executor,
                                                       const HostIceAddresses& addresses) {
    std::vector<asio::ip::address> order(addresses.private_v4.begin(), addresses.private_v4.end());
    order.insert(order.end(), addresses.global_v6.begin(), addresses.global_v6.end());
    // Loopback serves a peer on this same machine and comes after the addresses others can reach.
    order.push_back(asio::ip::address_v4::loopback());
    std::vector<BoundCandidateSocket> out;
    for (const auto& ip : order) {
        if (auto bound = bind_one(engine, executor, ip)) out.push_back(*std::move(bound));
    }
    return out;
}

}  // namespace quorvi::session
