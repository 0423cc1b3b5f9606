#include "tests/support/LeakCheck.hpp"

#include <atomic>

namespace {
std::atomic<bool> leak_check_skipped{false};
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The leak checker asks this at exit; a non-zero answer skips the check.
extern "C" int __lsan_is_turned_off() { return leak_check_skipped.load() ? 1 : 0; }
#endif

namespace quorvi::test {

void skip_leak_check_at_exit() { leak_check_skipped.store(true); }

}  // namespace quorvi::test
