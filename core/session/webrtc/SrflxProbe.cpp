/*
 * Learns the socket's public IPv4 endpoint by STUN: it picks the servers, resolves them, sends the
 * requests from the socket itself, then reads until a reply matches one of the transaction ids
 * sent. A server that cannot be resolved or sent to merely drops out, and the rest still count.
 */
#include "core/session/webrtc/SrflxProbe.hpp"

#include "core/identity/Random.hpp"
#include "core/wan/HostResolver.hpp"
#include "core/wan/IpAddressClass.hpp"
#include "core/wan/StunMessage.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::session {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReplyBuffer = 256;

// Tries the datagram against each id sent, so an unrelated packet yields nothing. The first
// matching reply decides: if its address is private or unusable the result is empty, and the
// caller goes on listening for another server's answer.
std::optional<udp::endpoint> public_mapping(std::span<const std::uint8_t> datagram,
                                            const std::vector<wan::StunTransactionId>& ids) {
    for (const auto& id : ids) {
        const auto mapped = wan::parse_stun_binding_response(datagram, id);
        if (!mapped) continue;
        if (wan::is_lan_or_private_ip(mapped->address()) || wan::is_unusable_direct_ip(mapped->address())) return std::nullopt;
        return mapped;
    }
    return std::nullopt;
}

}  // namespace

asio::awaitable<std::vector<std::optional<udp::endpoint>>> resolve_v4(std::vector<wan::StunServer> servers) {
    std::vector<std::string> hosts;
    for (const auto& server : servers) hosts.push_back(server.host);
    auto resolving = wan::resolve_hosts(std::move(hosts), wan::AddressFamily::ipv4, kSrflxResolveLimit);
    const auto resolved = co_await std::move(resolving);
    std::vector<std::optional<udp::endpoint>> out;
    // Adds one entry per server in input order, empty on failure, even if fewer results came back,
    // so index i keeps pairing a host with its own port.
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (i < resolved.size() && !resolved[i].empty() && resolved[i].front().is_v4()) {
            out.emplace_back(udp::endpoint(resolved[i].front(), servers[i].port));
        } else {
            out.emplace_back();
        }
    }
    co_return out;
}

asio::awaitable<std::optional<udp::endpoint>> probe_srflx_on_socket(udp::socket& socket) {
    auto servers = wan::stun_servers();
    if (servers.size() > kSrflxServers) servers.resize(kSrflxServers);
    if (servers.empty()) co_return std::nullopt;
    auto resolving = resolve_v4(std::move(servers));
    const auto resolved = co_await std::move(resolving);

    std::vector<wan::StunTransactionId> ids;
    for (const auto& server : resolved) {
        if (!server) continue;
        wan::StunTransactionId id{};
        identity::random_fill(id);
        const auto request = wan::build_stun_binding_request(id);
        boost::system::error_code ec;
        socket.send_to(asio::buffer(request), *server, 0, ec);
        // A failed send leaves no id to match. Even with no ids at all, the loop below still
        // listens until the window ends.
        if (!ec) ids.push_back(id);
    }

    // Fixed once, so datagrams that are discarded do not extend the wait.
    const auto window_end = Clock::now() + kSrflxWindow;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::array<std::uint8_t, kReplyBuffer> buffer{};
    while (Clock::now() < window_end) {
        timer.expires_at(window_end);
        udp::endpoint from;
        auto receive = socket.async_receive_from(asio::buffer(buffer), from, asio::as_tuple(asio::use_awaitable));
        auto expiry = timer.async_wait(asio::as_tuple(asio::use_awaitable));
        // Whichever wait finishes first cancels the other, and both have ended before this
        // resumes, so the next round can reuse the buffer and the timer.
        const auto first = co_await (std::move(receive) || std::move(expiry));
        // Index 1 is the timer: the window is over.
        if (first.index() == 1) break;
        const auto [ec, size] = std::get<0>(first);
        // Not being ready is no failure of the socket, so listening goes on; other errors end the
        // probe without a result.
        if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
        if (ec) break;
        if (auto mapped = public_mapping(std::span(buffer).first(size), ids)) co_return mapped;
    }
    co_return std::nullopt;
}

}  // namespace quorvi::session
