// The end-to-end tests' network: the test program moves itself, before any test or thread
// starts, into a network namespace of its own with only loopback up. Its peers (started as child
// processes) and its in-process runtimes reach nothing beyond this machine.
#pragma once

namespace quorvi::app::testing {

// False when the namespace could not be made (not root): the tests then skip.
bool privateNetworkReady();

}  // namespace quorvi::app::testing
