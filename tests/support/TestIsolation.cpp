// Linked into every test program: before any test runs, the built-in public servers are out of
// reach, whether the program runs under ctest or by hand. No STUN server, no public relay, and the
// coordination service at a closed port on loopback; a test that needs a server starts its own and names it.
// Child processes that a test starts inherit the same environment.

#include <cstdlib>

namespace {

[[maybe_unused]] const bool isolated = [] {
    setenv("QUORVI_STUN_SERVERS", "", 1);
    setenv("QUORVI_PUBLIC_RELAYS", "", 1);
    setenv("QUORVI_COORD_URL", QUORVI_TEST_COORD_URL, 1);
    return true;
}();

}  // namespace
