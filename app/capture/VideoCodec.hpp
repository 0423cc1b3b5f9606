// The codecs a host streams, with their numbers on the wire.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvi::app {

enum class VideoCodec : std::uint8_t { h264 = 1, hevc = 2 };

// The codec's name in encoder cache keys.
constexpr std::string_view videoCodecName(VideoCodec codec) { return codec == VideoCodec::hevc ? "hevc" : "h264"; }

}  // namespace quorvi::app
