/*
 * Reports on stderr an exception that escapes a main-thread task.
 */
#include "app/support/MainTask.hpp"

#include <cstdio>
#include <exception>

namespace quorvi::app {

void MainTask::promise_type::unhandled_exception() noexcept {
    try {
        // Rethrows the exception being handled, so that the handlers below can sort it by type.
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvi: a main-thread task ended with an exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quorvi: a main-thread task ended with an unknown exception\n");
    }
}

}  // namespace quorvi::app
