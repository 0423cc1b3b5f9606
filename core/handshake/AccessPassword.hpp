#pragma once

#include <string_view>

namespace quorvi::handshake {

// Whether the password a client presented is the host's access code: byte for byte, with no
// trimming or case folding; an empty access code matches nothing. The comparison takes the
// same time whatever the texts hold and however long they are, so the time of a refusal tells
// a guesser nothing about how close the guess was.
bool access_password_matches(std::string_view presented, std::string_view access_code);

}  // namespace quorvi::handshake
