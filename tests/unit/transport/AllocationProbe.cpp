/*
 * Replaces the global operator new and delete with malloc and free, and keeps the size of the
 * largest request made while g_probing is set. The throwing and the non-throwing forms both report
 * to note(), from whichever thread allocates, so the shared state is atomic.
 */
#include "tests/unit/transport/AllocationProbe.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace quorvi::transport::testing {
namespace {

std::atomic<bool> g_probing{false};
std::atomic<std::size_t> g_largest{0};

void note(std::size_t size) {
    if (!g_probing.load(std::memory_order_relaxed)) return;
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once another thread has stored a size at
    // least as large.
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

void* allocate(std::size_t size) {
    note(size);
    // malloc(0) may return null, which would look like a failure here, so zero bytes are asked for
    // as one.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void start_allocation_probe() {
    // Cleared before probing starts, or it could wipe out a size just recorded.
    g_largest = 0;
    g_probing = true;
}

std::size_t stop_allocation_probe() {
    g_probing = false;
    return g_largest.load();
}

}  // namespace quorvi::transport::testing

void* operator new(std::size_t size) { return quorvi::transport::testing::allocate(size); }
void* operator new[](std::size_t size) { return quorvi::transport::testing::allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The non-throwing forms too: the library's own would not pair with the replaced deletes above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    quorvi::transport::testing::note(size);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    quorvi::transport::testing::note(size);
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
