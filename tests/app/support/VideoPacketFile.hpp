// The recorded video fixtures (tests/app/fixtures/video/*.packets): records of window id (4 bytes),
// codec (1), flags (1), width (2), height (2), length (4), all big-endian, then the access unit.
#pragma once

#include "app/bridge/MediaPackets.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quorvi::app::testing {

// The largest access unit a record may hold; a longer one ends the file.
inline constexpr std::uint32_t kMaxVideoPacketFileUnit = 16U << 20;

// The file's records as stored (their timestamps 0), up to the first truncated record or one
// longer than kMaxVideoPacketFileUnit; none when the file cannot be opened.
std::vector<EncodedVideoPacket> readVideoPacketFile(const std::filesystem::path& path);

}  // namespace quorvi::app::testing
