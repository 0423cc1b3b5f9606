/*
 * Asks STUN servers through one UDP socket how a NAT maps it, then turns the replies into
 * addresses to announce and a verdict on the NAT. probe_stun_nat_mapping runs the steps in a fixed
 * order: bind, resolve, send, collect, judge. The requests share one socket because their mappings
 * can be compared only when the local port is the same. Transaction ids made while sending tie
 * replies to the servers asked. The verdict itself needs no network and works on plain endpoints.
 */
#include "core/wan/StunProbe.hpp"

#include "core/async/OwnStrand.hpp"
#include "core/identity/Random.hpp"
#include "core/identity/Text.hpp"
#include "core/wan/HostResolver.hpp"
#include "core/wan/IpAddressClass.hpp"
#include "core/wan/ReceiveBefore.hpp"
#include "core/wan/SocketAddressText.hpp"
#include "core/wan/StunMessage.hpp"
#include "core/wan/WanLog.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quorvi::wan {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kStunPort = 3478;
constexpr const char* kStunServersVariable = "QUORVI_STUN_SERVERS";

// The lookup has its own 320 ms, spent before any request is sent. The 95 ms wait can only bring
// the 580 ms listening deadline forward.
constexpr auto kResolveLimit = 320ms;
constexpr auto kListenLimit = 580ms;
constexpr auto kAfterFirstAnswer = 95ms;
constexpr std::size_t kReceiveBufferLen = 256;
constexpr std::uint16_t kLowestPredictedPort = 1024;
constexpr std::uint16_t kHighestPredictedPort = 65534;

struct PendingRequest {
    udp::endpoint server;
    StunTransactionId transaction_id;
};

// The server is the address the request went to, not the sender of the datagram. Its port is left
// out because resolve_servers keeps an address only once.
struct Answer {
    asio::ip::address server;
    udp::endpoint mapped;
};

// The whole text must be a number from 1 to 65535: "3478" passes, while "3478x" stops short of the
// end and "65536" is out of range.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "host", "host:port", "[v6]", "[v6]:port"; a bare IPv6 address takes the default port.
std::optional<StunServer> parse_stun_server(std::string_view entry) {
    // Outside brackets, a colon splits host from port only when it is the sole one:
    // "a.example:5000" gives port 5000, while "::1" has two and stays whole as a host.
    // "[::1]:5000" gives "::1" and 5000. A port colon with nothing after it rejects the entry.
    std::string_view host = entry;
    std::string_view port;
    if (entry.starts_with('[')) {
        const auto close = entry.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = entry.substr(1, close - 1);
        const auto rest = entry.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            if (port.empty()) return std::nullopt;
        }
    } else if (const auto colon = entry.find(':'); colon != std::string_view::npos &&
                                                   entry.find(':', colon + 1) == std::string_view::npos) {
        host = entry.substr(0, colon);
        port = entry.substr(colon + 1);
        if (port.empty()) return std::nullopt;
    }
    if (host.empty()) return std::nullopt;
    StunServer server{std::string(host), kStunPort};
    if (!port.empty()) {
        const auto number = parse_port(port);
        if (!number) return std::nullopt;
        server.port = *number;
    }
    return server;
}

// Closing after a failure lets the caller try again with the same socket object, since open fails
// on a socket that is already open. A socket that is open on return is therefore also bound.
bool bind_v4(udp::socket& socket, std::uint16_t port) {
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), port), ec);
    if (ec) socket.close(ec);
    return socket.is_open();
}

StunProbeOutcome finish(StunProbeOutcome outcome) {
    std::vector<std::string> addrs;
    for (const auto& ep : outcome.external_addrs) addrs.push_back(socket_address_text(ep));
    log_debug("STUN pre-probe completed bound_v4_port={} external_addrs=[{}] symmetric_nat={}", outcome.bound_v4_port,
              fmt::join(addrs, ", "), outcome.symmetric_nat);
    return outcome;
}

// The servers' IPv4 addresses, each address once, in list order.
asio::awaitable<std::vector<udp::endpoint>> resolve_servers(const std::vector<StunServer>& servers) {
    std::vector<std::string> hosts;
    for (const auto& s : servers) hosts.push_back(s.host);
    const auto resolved = co_await resolve_hosts(std::move(hosts), AddressFamily::ipv4, kResolveLimit);
    std::vector<udp::endpoint> out;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (resolved[i].empty()) continue;
        // Only a host's first address is asked. Two names that lead to one address count as one
        // server, with the earlier entry's port, since a second reply from it would not show how
        // the NAT treats another destination.
        const auto ip = resolved[i].front();
        const bool known = std::ranges::any_of(out, [&](const udp::endpoint& ep) { return ep.address() == ip; });
        if (!known) out.emplace_back(ip, servers[i].port);
    }
    co_return out;
}

// One request per server; a request that cannot be sent is dropped.
asio::awaitable<std::vector<PendingRequest>> send_requests(udp::socket& socket, const std::vector<udp::endpoint>& servers) {
    std::vector<PendingRequest> pending;
    for (const auto& server : servers) {
        PendingRequest request{server, {}};
        // A fresh id per request lets match_answer tell which server a reply belongs to.
        identity::random_fill(request.transaction_id);
        const auto datagram = build_stun_binding_request(request.transaction_id);
        const auto [ec, sent] = co_await socket.async_send_to(asio::buffer(datagram), server,
                                                              asio::as_tuple(asio::use_awaitable));
        if (!ec) pending.push_back(request);
    }
    co_return pending;
}

// The answer a datagram carries: the mapped address of the first pending request it matches
// (by transaction id alone), when that address could serve as a public address.
std::optional<Answer> match_answer(std::span<const std::uint8_t> datagram, const std::vector<PendingRequest>& pending) {
    for (const auto& request : pending) {
        const auto mapped = parse_stun_binding_response(datagram, request.transaction_id);
        if (!mapped) continue;
        // The id has matched, so no later request is tried: a private or unusable mapping drops
        // the datagram.
        if (is_lan_or_private_ip(mapped->address()) || is_unusable_direct_ip(mapped->address())) return std::nullopt;
        return Answer{request.server.address(), *mapped};
    }
    return std::nullopt;
}

// Listens until two servers answered, 95 ms after the first answer, or 580 ms after the start;
// the socket is closed then. Meant for a strand of its own (each datagram and the deadline race
// there): it owns what it touches.
asio::awaitable<std::vector<Answer>> collect_answers(udp::socket socket, std::vector<PendingRequest> pending) {
    std::vector<Answer> answers;
    const auto main_deadline = Clock::now() + kListenLimit;
    std::optional<Clock::time_point> first_answer_deadline;
    std::array<std::uint8_t, kReceiveBufferLen> buffer{};
    while (answers.size() < 2) {
        // A first answer at 100 ms ends the wait at 195 ms. One at 550 ms would end it at 645 ms,
        // so the main limit of 580 ms wins.
        const auto deadline = first_answer_deadline ? std::min(main_deadline, *first_answer_deadline) : main_deadline;
        auto receiving = receive_before(socket, buffer, deadline);
        const auto received = co_await std::move(receiving);
        if (!received || received->error) break;
        const auto answer = match_answer(std::span(buffer).first(received->size), pending);
        if (!answer) continue;
        // A repeated reply from one server must not fill the second place, or both mappings
        // compared would come from the same destination.
        const bool seen = std::ranges::any_of(answers, [&](const Answer& a) { return a.server == answer->server; });
        if (seen) continue;
        answers.push_back(*answer);
        if (!first_answer_deadline) first_answer_deadline = Clock::now() + kAfterFirstAnswer;
    }
    co_return answers;
}

}  // namespace

std::string_view nat_label(const StunProbeOutcome& outcome) {
    // One answer, or two equal ones, reads as "cone": it means that no difference was seen, not
    // that two servers agreed.
    if (!outcome.external_addrs.empty()) return outcome.symmetric_nat ? "symmetric" : "cone";
    return outcome.bound_v4_port != 0 ? "udp_blocked" : "unknown";
}

std::optional<std::string_view> nat_label(const std::optional<StunProbeOutcome>& outcome) {
    if (!outcome) return std::nullopt;
    return nat_label(*outcome);
}

std::vector<StunServer> parse_stun_server_list(std::string_view text) {
    std::vector<StunServer> servers;
    for (const auto entry : identity::split_at_whitespace_and(text, ",")) {
        if (auto server = parse_stun_server(entry)) servers.push_back(*std::move(server));
    }
    return servers;
}

std::vector<StunServer> stun_servers() {
    // A set variable replaces the built-in list altogether, even if none of its entries parses.
    if (const char* configured = std::getenv(kStunServersVariable)) return parse_stun_server_list(configured);
    std::vector<StunServer> servers;
    for (const auto host : kPublicStunHosts) servers.push_back({std::string(host), kStunPort});
    return servers;
}

StunProbeOutcome stun_outcome_from_answers(const std::vector<udp::endpoint>& mapped, std::uint16_t bound_port,
                                           std::uint16_t requested_port) {
    StunProbeOutcome outcome{{}, bound_port, false};
    if (mapped.empty()) return outcome;
    const auto add = [&](const udp::endpoint& ep) {
        if (std::ranges::find(outcome.external_addrs, ep) == outcome.external_addrs.end()) {
            outcome.external_addrs.push_back(ep);
        }
    };
    const auto& m0 = mapped[0];
    outcome.external_addrs.push_back(m0);
    if (mapped.size() < 2 || mapped[1] == m0) return outcome;
    const auto& m1 = mapped[1];
    outcome.symmetric_nat = true;
    outcome.external_addrs.push_back(m1);
    // Uses the port actually bound, which differs from the requested one after a fallback. When
    // the NAT kept the local port, the address is already listed and add skips it.
    if (requested_port != 0) add(udp::endpoint(m0.address(), bound_port));
    if (m0.address() == m1.address()) {
        // A NAT that hands out ports in steps of one or two will likely give the next mapping here.
        const int step = int{m1.port()} - int{m0.port()};
        // Ports 40000 then 40002 give step 2 and predict 40004; 40000 then 39999 predict 39998.
        // The sum is done in int, so 65534 then 65535 gives 65536, which the range check rejects,
        // where 16 bits would wrap to 0.
        const int predicted = int{m1.port()} + step;
        if (std::abs(step) <= 2 && predicted >= kLowestPredictedPort && predicted <= kHighestPredictedPort) {
            add(udp::endpoint(m0.address(), static_cast<std::uint16_t>(predicted)));
        }
    }
    return outcome;
}

asio::awaitable<StunProbeOutcome> probe_stun_nat_mapping(std::uint16_t port) {
    udp::socket socket(co_await asio::this_coro::executor);
    // Port 0 skips the first attempt. If no socket can be bound, the outcome keeps port 0, which
    // nat_label reads as "unknown".
    if (!(port != 0 && bind_v4(socket, port)) && !bind_v4(socket, 0)) co_return finish({});
    boost::system::error_code ec;
    const auto local = socket.local_endpoint(ec);
    if (ec || local.port() == 0) co_return finish({});
    // Read now because the socket may be moved away below. After a bind to port 0 this is the port
    // the system chose.
    const std::uint16_t bound_port = local.port();

    const auto servers = co_await resolve_servers(stun_servers());
    std::vector<Answer> answers;
    if (!servers.empty()) {
        const auto pending = co_await send_requests(socket, servers);
        if (!pending.empty()) {
            // The callers may run on a multi-threaded pool (see run_on_own_strand).
            auto collected = co_await async::run_on_own_strand(collect_answers(std::move(socket), pending));
            if (collected) answers = *std::move(collected);
        }
    }
    // Frees the port on the paths where no request went out; otherwise collect_answers took the
    // socket and this object no longer holds it.
    socket.close(ec);

    std::vector<udp::endpoint> mapped;
    for (const auto& a : answers) mapped.push_back(a.mapped);
    co_return finish(stun_outcome_from_answers(mapped, bound_port, port));
}

}  // namespace quorvi::wan
