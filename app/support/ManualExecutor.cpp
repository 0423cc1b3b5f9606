/*
 * Queues posted functions under a mutex and runs them, oldest first, on the thread that calls
 * runPending().
 */
#include "app/support/ManualExecutor.hpp"

namespace quorvi::app {

void ManualExecutor::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(fn));
}

std::size_t ManualExecutor::runPending() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (work_.empty()) {
                return ran;
            }
            fn = std::move(work_.front());
            work_.pop_front();
        }
        // Called with the mutex released, so `fn` may itself post; this loop then runs that too.
        fn();
        ++ran;
    }
}

}  // namespace quorvi::app
