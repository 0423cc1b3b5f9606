#pragma once

// The handle by which a connect attempt or a diagnosis is aborted: it ends the task at its next
// suspension point. Tasks that can be aborted are started with spawn_abortable
// (AbortableTask.hpp).

#include <memory>

namespace quorvi::ffi {

struct AbortState;

class AbortHandle {
public:
    AbortHandle() = default;
    explicit AbortHandle(std::shared_ptr<AbortState> state) noexcept : state_(std::move(state)) {}

    // Asks the task to stop (terminal cancellation). The request runs on the task's own strand,
    // since a cancellation slot may only be used there; a task that has finished ignores it.
    // Callable from any thread, any number of times.
    void abort() const noexcept;

    bool empty() const noexcept { return state_ == nullptr; }

private:
    std::shared_ptr<AbortState> state_;
};

}  // namespace quorvi::ffi
