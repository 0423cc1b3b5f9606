#pragma once

// Text that a remote party chose (a service's error body or refusal message, a host's name), made
// fit to show in a status or log line: the remote side picks its length and its bytes, the line
// must not follow.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvi::wan {

// At most this many characters (code points) of a service's text go into a status text.
inline constexpr std::size_t kServiceTextMaxChars = 160;

// The start of `raw` as UTF-8 (ill-formed bytes replaced by U+FFFD), every run of control
// characters (C0, DEL, C1, line and paragraph separators, bidirectional controls) and white space
// replaced by one blank, trimmed, and at most `max_chars` characters long; a text cut short ends
// in "…" (counted in). Reads `raw` only as far as the excerpt needs.
std::string service_text_excerpt(std::string_view raw, std::size_t max_chars = kServiceTextMaxChars);

}  // namespace quorvi::wan
