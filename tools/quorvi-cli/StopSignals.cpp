/*
 * Collects SIGINT and SIGTERM by waiting for them; they have to be blocked first, or their default
 * action ends the process.
 */
#include "tools/quorvi-cli/StopSignals.hpp"

#include <csignal>
#include <ctime>

#include <pthread.h>

namespace quorvi::cli {
namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void block_stop_signals() {
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool stop_requested(std::chrono::milliseconds wait) {
    const sigset_t set = stop_signals();
    // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 and 500000000.
    const timespec t{static_cast<time_t>(wait.count() / 1000), static_cast<long>((wait.count() % 1000) * 1000000)};
    return sigtimedwait(&set, nullptr, &t) > 0;
}

}  // namespace quorvi::cli
