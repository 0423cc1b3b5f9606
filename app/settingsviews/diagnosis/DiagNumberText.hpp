// Numbers the link check writes itself, always with a decimal point and no grouping, whatever
// the interface language or the C library's locale.
#pragma once

#include <cstdint>
#include <string>

namespace quorvi::app::diag_number {

// `value` rounded to `decimals` places as printf rounds it ("%.1f").
std::string fixed(double value, int decimals);
std::string integer(std::int64_t value);

}  // namespace quorvi::app::diag_number
