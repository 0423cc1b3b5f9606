#include "core/ffi/AbortableTask.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

namespace quorvi::ffi {
namespace {

// Keeps the signal alive for as long as the task may use its slot, and marks the end on the
// strand so that a later abort is a no-op.
boost::asio::awaitable<void> run_holding(std::shared_ptr<AbortState> state, boost::asio::awaitable<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
    state->finished = true;
}

}  // namespace

AbortHandle spawn_abortable(boost::asio::io_context& io, boost::asio::awaitable<void> task) {
    auto state = std::make_shared<AbortState>(boost::asio::make_strand(io));
    boost::asio::co_spawn(state->strand, run_holding(state, std::move(task)),
                          boost::asio::bind_cancellation_slot(state->signal.slot(), boost::asio::detached));
    return AbortHandle(state);
}

void AbortHandle::abort() const noexcept {
    if (!state_) return;
    try {
        boost::asio::post(state_->strand, [state = state_] {
            if (!state->finished) state->signal.emit(boost::asio::cancellation_type::terminal);
        });
    } catch (...) {
        // Posting failed for lack of memory; the task is still superseded by its generation.
    }
}

}  // namespace quorvi::ffi
