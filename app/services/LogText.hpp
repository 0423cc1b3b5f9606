// Turning a caller's text into one safe log line.
#pragma once

#include <string>
#include <string_view>

namespace quorvi::app {

// The text without white space and line breaks at both ends (ASCII and Unicode white space).
std::string_view trimLogMessage(std::string_view text);

// The text as one physical line: CR and LF become the two characters "\r" and "\n", every other
// C0 control character "\xNN" (two upper-case hex digits); ill-formed UTF-8 becomes U+FFFD. So a
// message can never start a line of its own in the file.
std::string escapeLogText(std::string_view text);

}  // namespace quorvi::app
