#pragma once

#include <string_view>

namespace quorvi::handshake {

// Whether the password a client presented is the host's access code: byte for byte, with no
// trimming or case folding; an empty access code matches nothing. The time taken depends
// neither on what the texts hold nor on whether their lengths agree, so the time of a refusal
// tells a guesser nothing about how close the guess was.
bool access_password_matches(std::string_view presented, std::string_view access_code);

}  // namespace quorvi::handshake
