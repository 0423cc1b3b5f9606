/*
 * Counts the heap memory of the whole test program by replacing the global operator new and
 * delete. The operators below go through allocate and release, which keep a live total and its
 * highest value in two atomics shared by all threads. A new HeapPeak sets that peak back to the
 * current total, and bytes() reports how far it has risen since.
 */
#include "tests/unit/protocol/HeapPeak.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace quorvi::protocol::testing {
namespace {

// Bytes held through operator new, counted as the allocator's usable size of each block so that a
// block is released with the same count it was taken with.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* allocate(std::size_t size) noexcept {
    // operator new must give a non-null pointer even for zero bytes, which malloc(0) need not.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) return nullptr;
    const std::size_t size_held = malloc_usable_size(p);
    const std::size_t live = g_live.fetch_add(size_held, std::memory_order_relaxed) + size_held;
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange loads the newer peak, so the loop ends once a higher one is stored.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    // The size must be read before free gives the block up.
    g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

HeapPeak::HeapPeak() : start_(g_live.load()) { g_peak = start_; }

std::size_t HeapPeak::bytes() const {
    const std::size_t peak = g_peak.load();
    return peak > start_ ? peak - start_ : 0;
}

}  // namespace quorvi::protocol::testing

using quorvi::protocol::testing::allocate;
using quorvi::protocol::testing::release;

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
