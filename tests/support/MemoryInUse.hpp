#pragma once

// What a test reads as the memory this process holds.

#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator statistics (GCC ships no header for them).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace quorvi::test {

// Bytes the allocator has handed out and not yet taken back: glibc's arenas and its own
// mappings, or, under AddressSanitizer, that sanitizer's allocator (which glibc does not see).
inline std::size_t heap_bytes_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// The memory this process holds: its resident size, and under AddressSanitizer the heap's bytes
// in use, since there the resident size also counts the allocator's redzones, its shadow memory
// and the quarantine that holds freed blocks back (a quarter of a gigabyte), so it measures the
// sanitizer rather than the code.
inline std::size_t memory_in_use_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    return heap_bytes_in_use();
#else
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
#endif
}

}  // namespace quorvi::test
