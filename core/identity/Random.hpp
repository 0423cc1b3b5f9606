#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quorvi::identity {

// A number drawn uniformly from [0, upper_bound) by the operating system's cryptographically
// secure random source, without modulo bias. `upper_bound` must be at least 1.
std::uint32_t random_below(std::uint32_t upper_bound);

// Fills `out` from the operating system's cryptographically secure random source.
void random_fill(std::span<std::uint8_t> out);

// A new random UUID version 4 in its 36-character hyphenated lowercase form.
std::string new_uuid_v4();

}  // namespace quorvi::identity
