#include "core/ffi/AbortableTask.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

namespace quorvi::ffi {
AbortHandle spawn_abortable(boost::asio::io_context& io, boost::asio::awaitable<void> task) {
    auto state = std::make_shared<AbortState>(boost::asio::make_strand(io));
    // The signal must outlive every use of its slot, and the spawned thread of execution clears
    // the slot after the task's own frame is gone (when the hop back to the strand completes).
    // So the completion handler, which runs last and on the strand, holds the state and marks the end.
    boost::asio::co_spawn(state->strand, std::move(task),
                          boost::asio::bind_cancellation_slot(state->signal.slot(),
                                                              [state](const std::exception_ptr&) {
                                                                  // An exception that escapes the task ends it silently.
                                                                  state->finished = true;
                                                              }));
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
