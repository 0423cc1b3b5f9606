/*
 * Drives one session with two coroutines side by side: one sends a Ping each second, the other
 * reads control envelopes, answers Pings and times Pongs. The reader ends when the control channel
 * does, and that ends the pinging too. The connection is then awaited until it is closed, and its
 * close information becomes the result.
 */
#include "tools/quorvi-cli/PingSession.hpp"

// GCC 12 reports a mismatched operator delete for some coroutine frames (a false positive of its
// coroutine lowering with Asio's frame allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tools/quorvi-cli/CliLog.hpp"

#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::cli {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

std::uint64_t now_us() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Has no end of its own; it runs until the || in run_ping_session cancels it. The first Ping
// leaves after one second, with seq 2.
asio::awaitable<void> ping_every_second(std::shared_ptr<session::PeerSession> session) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (std::uint64_t seq = 2;; ++seq) {
        timer.expires_after(1s);
        co_await timer.async_wait(asio::use_awaitable);
        // A full queue drops this Ping; the next second sends another.
        (void)session->try_send_control(protocol::ControlEnvelope{seq, protocol::Ping{now_us()}});
    }
}

// peer_label refers to a parameter in run_ping_session's coroutine frame, which stays alive while
// this coroutine is awaited.
asio::awaitable<void> answer_until_end(std::shared_ptr<session::PeerSession> session,
                                       session::IncomingChannels incoming, const std::string& peer_label,
                                       std::uint64_t stop_after) {
    std::uint64_t round_trips = 0;
    while (auto envelope = co_await incoming.control.receive()) {
        if (const auto* ping = std::get_if<protocol::Ping>(&envelope->payload)) {
            (void)session->try_send_control(protocol::ControlEnvelope{envelope->seq, protocol::Pong{ping->timestamp_us}});
        } else if (const auto* pong = std::get_if<protocol::Pong>(&envelope->payload)) {
            // The Pong brings back this side's own timestamp, so the two machines' clocks need not
            // agree: sent at 5000000 and back at 5012345 gives 12.345 ms.
            const double ms = static_cast<double>(now_us() - pong->timestamp_us) / 1000.0;
            log("round trip to {}: {:.3f} ms", peer_label, ms);
            // Counts only when there is a limit. Closing does not leave the loop; that happens
            // once receive yields nothing.
            if (stop_after != 0 && ++round_trips == stop_after) {
                log("{} round trips done, closing the session", round_trips);
                session->close();
            }
        }
    }
}

std::string_view closer(quic::CloseCause cause) {
    switch (cause) {
        case quic::CloseCause::LocalApplication: return "closed by this side";
        case quic::CloseCause::PeerApplication: return "closed by the peer";
        case quic::CloseCause::IdleTimeout: return "lost: the peer went silent";
        default: return "lost";
    }
}

}  // namespace

asio::awaitable<SessionEnd> run_ping_session(std::shared_ptr<session::PeerSession> session,
                                             session::IncomingChannels incoming, std::string peer_label,
                                             std::uint64_t stop_after) {
    co_await (answer_until_end(session, std::move(incoming), peer_label, stop_after) || ping_every_second(session));
    // The close information is read only after closed() has completed.
    auto connection = session->backend().connection();
    (void)co_await connection.closed();
    const auto info = connection.close_info();
    if (!info) co_return SessionEnd{false, "ended"};
    // Both conditions count: an idle timeout is not orderly whatever its code, and neither is an
    // application close with code 3.
    const bool application = info->cause == quic::CloseCause::LocalApplication ||
                             info->cause == quic::CloseCause::PeerApplication;
    co_return SessionEnd{application && info->code == 0,
                         fmt::format("{} (code {}, \"{}\")", closer(info->cause), info->code, info->reason)};
}

}  // namespace quorvi::cli
