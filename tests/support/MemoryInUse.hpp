#pragma once

// The memory a test reads as what this process holds. Under AddressSanitizer it is the heap's
// bytes in use: there the resident size also counts the allocator's redzones, its shadow memory
// and the quarantine that holds freed blocks back (a quarter of a gigabyte), so it measures the
// sanitizer rather than the code. In any other build it is the resident size.

#include <cstddef>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator statistics (GCC ships no header for them).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace quorvi::test {

inline std::size_t memory_in_use_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
#endif
}

}  // namespace quorvi::test
