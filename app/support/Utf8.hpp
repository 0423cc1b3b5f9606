// Reading text of outside origin as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace quorvi::app {

// The text with every maximal ill-formed subpart (the longest prefix of a well-formed sequence
// that cannot be completed, or else one byte) replaced by one U+FFFD. Well-formed text comes
// back unchanged.
std::string repairUtf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool isWellFormedUtf8(std::string_view bytes);

}  // namespace quorvi::app
