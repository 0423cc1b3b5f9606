/*
 * Passes frames one at a time, in order, from `signals` to `control_tx`, ending when a receive
 * yields nothing or a send fails.
 */
#include "core/session/ControlLoops.hpp"

namespace quorvi::session {

namespace asio = boost::asio;

asio::awaitable<void> run_signal_forwarder(BytesReceiver signals, ControlFrameSender control_tx) {
    for (;;) {
        auto next = signals.receive();
        auto frame = co_await std::move(next);
        if (!frame) co_return;
        auto sending = control_tx.send(OutgoingControl{*std::move(frame), true, nullptr});
        if (!co_await std::move(sending)) co_return;
    }
}

}  // namespace quorvi::session
