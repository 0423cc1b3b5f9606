#pragma once

// Measures the largest amount of heap memory that this test program held at once, above what it
// held when the measurement started (the program replaces the global operator new for that).

#include <cstddef>

namespace quorvi::protocol::testing {

// Measures from its creation on; one at a time.
class HeapPeak {
public:
    HeapPeak();

    // The peak so far, in bytes above what was held at the start.
    std::size_t bytes() const;

private:
    std::size_t start_;
};

}  // namespace quorvi::protocol::testing
