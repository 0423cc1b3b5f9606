#pragma once

#include <string>

namespace quorvi::wan {

// The text of the TLS library's oldest queued error on this thread (taking it off the queue), or
// "unknown TLS library error" when none is queued.
std::string openssl_error_text();

}  // namespace quorvi::wan
