#pragma once

#include <cstdint>

namespace quorvi::session {

// The first byte of every unidirectional stream a peer opens: what the stream carries.
enum class UniStreamType : std::uint8_t {
    Video = 1,  // the encoded frames of one window, back to back
    Audio = 2,  // every audio frame, back to back
    Blob = 3,   // one file: its header, then its content
};

}  // namespace quorvi::session
