/*
 * Computes randomised, doubling waits between connection attempts, with the current step as the
 * only state that changes.
 */
#include "core/p2p/RelayBackoff.hpp"

#include "core/identity/Random.hpp"

#include <algorithm>

namespace quorvi::p2p {

using std::chrono::milliseconds;

// Limits are raised to an initial step of at least 1 ms and a maximum no lower than that, so
// doubling always makes progress.
RelayBackoff::RelayBackoff(milliseconds initial, milliseconds max,
                           std::function<std::uint32_t(std::uint32_t)> random_below)
    : initial_(std::max(initial, milliseconds(1))),
      max_(std::max(max, initial_)),
      step_(initial_),
      random_below_(random_below ? std::move(random_below) : identity::random_below) {}

milliseconds RelayBackoff::next() {
    const auto step = step_;
    step_ = std::min(step_ * 2, max_);
    const auto half = step / 2;
    // The extra 1 makes the full step reachable: for 1000 ms, half is 500 and the draw is 0 to
    // 500, giving waits of 500 to 1000 ms.
    const auto spread = static_cast<std::uint32_t>(std::min<milliseconds::rep>(step.count() - half.count() + 1, UINT32_MAX));
    return half + milliseconds(random_below_(spread));
}

}  // namespace quorvi::p2p
