// Media frames received from the core, each with its own copy of the bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvi::app {

struct EncodedVideoPacket {
    std::uint8_t codec = 0;   // 1 H.264, 2 HEVC (delivered as the core gave it)
    std::uint8_t flags = 0;   // 1 keyframe
    std::uint32_t windowID = 0;
    std::uint64_t timestampUS = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<std::uint8_t> data;  // one Annex-B access unit
};

struct EncodedAudioPacket {
    std::uint8_t codec = 0;  // 1 16-bit PCM, 3 AAC-LC
    std::uint8_t flags = 0;
    std::uint8_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint64_t timestampUS = 0;
    std::vector<std::uint8_t> data;
};

}  // namespace quorvi::app
