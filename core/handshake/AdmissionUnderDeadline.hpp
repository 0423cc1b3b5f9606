#pragma once

// The part of the host's accept loops that is the same for every endpoint: one attempt's
// admission under the host's deadline, its outcome handed on while the attempt's permit is held.
// For the accept loops' own sources only (it brings Asio's awaitable operators along).

#include "core/handshake/HostAcceptLoop.hpp"
#include "core/identity/IdentityLog.hpp"

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::handshake {

// What happens with the outcome of one attempt from `Client` (an address, an endpoint id).
template <typename Client>
using OutcomeTask = std::function<boost::asio::awaitable<void>(Client client, Result<HostHandshakeResult> outcome)>;

// Runs `handshake` (HostAdmission → awaitable<Result<HostHandshakeResult>>) with the admission
// the host gives now, under `timeout`: a handshake that runs out of time is cancelled, which
// closes its connection with "handshake aborted", and its outcome is PeerClosed "host handshake
// timed out". Then `on_outcome`, then the permit goes back. Run each on a strand of its own: the
// awaitable operators run their branches as tasks of the same executor.
// `Permit` is any move-only permit with `release()`.
template <typename Client, typename Handshake, typename Permit>
boost::asio::awaitable<void> admit_under_deadline(Client client, Handshake handshake, Permit permit,
                                                  std::shared_ptr<const AdmissionSource> source,
                                                  std::chrono::milliseconds timeout,
                                                  std::shared_ptr<const OutcomeTask<Client>> on_outcome) {
    using namespace boost::asio::experimental::awaitable_operators;
    // Taken here rather than in the loop: reading the host's state may wait for a lock, and the
    // loop must stay free to refuse.
    HostAdmission admission = (*source)();
    boost::asio::steady_timer deadline(co_await boost::asio::this_coro::executor, timeout);
    auto raced = co_await (handshake(std::move(admission)) || deadline.async_wait(boost::asio::use_awaitable));
    Result<HostHandshakeResult> outcome = fail(QuorviError::peer_closed("host handshake timed out"));
    if (raced.index() == 0) {
        outcome = std::get<0>(std::move(raced));
    } else {
        identity::log_debug("host handshake timed out");
    }
    // Named rather than a temporary of the co_await's expression (GCC 12 may destroy such
    // temporaries twice).
    auto finishing = (*on_outcome)(std::move(client), std::move(outcome));
    co_await std::move(finishing);
    permit.release();
}

}  // namespace quorvi::handshake
