#include "relay/StunResponder.hpp"

#include "core/wan/StunMessage.hpp"
#include "relay/SourceRateLimiter.hpp"

#include <array>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::relay {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> answer_requests(std::shared_ptr<udp::socket> socket) {
    // The answer is larger than the request, and the source of a datagram can be forged: each
    // source gets only a few answers a second, so the responder is no amplifier at anyone's
    // address.
    SourceRateLimiter limiter(kStunAnswersPerSecond, kStunAnswerBurst, kStunRateSources);
    std::array<std::uint8_t, 1500> datagram;
    for (;;) {
        udp::endpoint sender;
        auto [ec, n] = co_await socket->async_receive_from(asio::buffer(datagram), sender, kTuple);
        if (ec == asio::error::operation_aborted || !socket->is_open()) co_return;
        if (ec) continue;  // an ICMP error of an earlier answer, for one
        const auto transaction_id = wan::parse_stun_binding_request(std::span(datagram.data(), n));
        if (!transaction_id || !limiter.allow(source_of(sender.address()))) continue;
        const auto response = wan::build_stun_binding_response(*transaction_id, sender);
        co_await socket->async_send_to(asio::buffer(response), sender, kTuple);
    }
}

}  // namespace

std::expected<std::uint16_t, std::string> start_stun_responder(asio::io_context& io, const asio::ip::address& address,
                                                               std::uint16_t port) {
    auto socket = std::make_shared<udp::socket>(io);
    boost::system::error_code ec;
    const udp::endpoint local(address, port);
    socket->open(local.protocol(), ec);
    if (!ec) socket->bind(local, ec);
    if (ec) return std::unexpected(ec.message());
    const auto bound = socket->local_endpoint(ec).port();
    asio::co_spawn(io, answer_requests(std::move(socket)), asio::detached);
    return bound;
}

}  // namespace quorvi::relay
