// Random identifiers.
#pragma once

#include <string>

namespace quorvi::app {

// A new random (version 4) UUID in its canonical text form: 36 characters, upper-case
// hexadecimal digits in groups of 8, 4, 4, 4 and 12 joined by hyphens. The randomness comes from
// the kernel (getrandom).
std::string makeUuidV4();

}  // namespace quorvi::app
