// The two forms of a typed connect target: how it is shown and how it is used.
#pragma once

#include <string>
#include <string_view>

namespace quorvi::app {

// Trimmed of white space and line breaks; text made only of digits, blanks and dashes becomes its
// digits; any other text loses all white space.
std::string sanitizeForUse(std::string_view text);
// A device-code-like input (digits, blanks and dashes holding nine digits) as its digits in groups
// of three separated by blanks ("123 456 789"); any other text unchanged.
std::string formatInput(std::string_view text);

}  // namespace quorvi::app
