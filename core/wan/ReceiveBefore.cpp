/*
 * Waits for one datagram or a deadline, whichever comes first, by racing a socket receive against
 * a timer on the coroutine's executor.
 */
#include "core/wan/ReceiveBefore.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::wan {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<std::optional<ReceivedDatagram>> receive_before(asio::ip::udp::socket& socket,
                                                                std::span<std::uint8_t> buffer,
                                                                std::chrono::steady_clock::time_point deadline) {
    // A deadline already past returns at once, even if a datagram is waiting.
    if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    ReceivedDatagram received;
    // as_tuple delivers a failure as a value, so a receive error ends the race and reaches the
    // caller in `error`. Thrown instead, it would not count as a win, and the race would wait on
    // for the timer.
    auto receive =
        socket.async_receive_from(asio::buffer(buffer.data(), buffer.size()), received.from, asio::as_tuple(asio::use_awaitable));
    auto expiry = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    const auto first = co_await (std::move(receive) || std::move(expiry));
    // Index 1 is the timer. The race returns only after the cancelled receive has finished, so
    // nothing writes to the buffer afterwards.
    if (first.index() == 1) co_return std::nullopt;
    std::tie(received.error, received.size) = std::get<0>(first);
    co_return received;
}

}  // namespace quorvi::wan
