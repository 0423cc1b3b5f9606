#pragma once

// The leak checker of a sanitizer build, for processes that end on purpose with memory held.

namespace quorvi::test {

// This process skips the leak check at its exit. For the forked child of a death test: the
// parent's other threads do not exist in the child, so everything they held would be reported
// as leaked. Does nothing in other builds.
void skip_leak_check_at_exit();

}  // namespace quorvi::test
