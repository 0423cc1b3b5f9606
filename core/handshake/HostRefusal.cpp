/*
 * Tells a client why it is refused, over the stream first and by the close code after. The answer
 * is written, the send half finished, and the close held back briefly, since closing at once could
 * discard an answer still in flight.
 */
#include "core/handshake/HostRefusal.hpp"

#include "core/handshake/HandshakeMessages.hpp"

#include <array>
#include <cstdint>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::handshake {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

asio::awaitable<void> read_one_chunk(transport::BackendRecvStream& recv) {
    std::array<std::uint8_t, kRefusalDrainBytes> discard{};
    (void)co_await recv.read_chunk(discard);
}

asio::awaitable<void> linger(std::chrono::milliseconds limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // Takes the timer's error, so being cancelled as the race's loser does not throw.
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

asio::awaitable<QuorviError> close_refused(transport::CloseOnDrop& connection, transport::BackendSendStream& send,
                                           transport::BackendRecvStream& recv, const Refusal& refusal) {
    send.finish();
    // Ends at whichever comes first: a client that reacts after 40 ms is closed then, a silent one
    // after 350 ms.
    co_await (read_one_chunk(recv) || linger(kRefusalLinger));
    // An already emptied holder skips the close, but the caller still gets the error.
    if (auto held = connection.take()) held->close(refusal.close_code, refusal.close_reason);
    co_return QuorviError::user_message(std::string(refusal.text));
}

asio::awaitable<QuorviError> refuse(transport::CloseOnDrop& connection, transport::BackendSendStream& send,
                                    transport::BackendRecvStream& recv, const Refusal& refusal) {
    if (auto frame = protocol::encode_control(make_refusing_hello_ack(refusal))) {
        (void)co_await send.write_all(*frame);
    }
    co_return co_await close_refused(connection, send, recv, refusal);
}

}  // namespace quorvi::handshake
