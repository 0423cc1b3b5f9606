#pragma once

// Records the largest single heap allocation made by any thread of the test program while the
// probe runs (this program replaces the global operator new for that).

#include <cstddef>

namespace quorvi::transport::testing {

void start_allocation_probe();
// The largest allocation since the matching start, in bytes.
std::size_t stop_allocation_probe();

}  // namespace quorvi::transport::testing
