#pragma once

#include <span>
#include <string_view>

namespace quorvi::cli {

// decode-frame <hex>...: decodes one control frame (4-byte length prefix, then the envelope) given
// in hexadecimal (the arguments are joined; blanks and colons are ignored) and prints the
// envelope's textual form. Exit status 0, or 1 with the error on stderr.
int decode_frame_command(std::span<const std::string_view> args);

// encode-ping <seq> <timestamp_us>: prints the control frame of a Ping envelope in hexadecimal.
int encode_ping_command(std::span<const std::string_view> args);

}  // namespace quorvi::cli
