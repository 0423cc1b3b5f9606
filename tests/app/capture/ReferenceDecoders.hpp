// Decoders that check the encoder's output from outside: libavcodec's own H.264 and HEVC decoders,
// and the independent openh264 and libde265; ffprobe reads the stream's profile and VUI.
#pragma once

#include "app/capture/VideoCodec.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorvi::app::testing {

// A decoded picture, planes tightly packed.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> y, u, v;
    int luma(int x, int yy) const { return y[static_cast<std::size_t>(yy) * width + x]; }
    int cb(int x, int yy) const { return u[static_cast<std::size_t>(yy / 2) * ((width + 1) / 2) + x / 2]; }
    int cr(int x, int yy) const { return v[static_cast<std::size_t>(yy / 2) * ((width + 1) / 2) + x / 2]; }
};

struct DecodeResult {
    std::vector<DecodedPicture> pictures;  // libavcodec and openh264; libde265 counts
    int frames = 0;
    int errors = 0;
    std::string firstError;
};

// Each unit is one access unit in Annex-B form.
DecodeResult decodeWithLibavcodec(VideoCodec codec, const std::vector<std::vector<std::uint8_t>>& units);
DecodeResult decodeWithOpenH264(const std::vector<std::vector<std::uint8_t>>& units);
DecodeResult decodeWithLibde265(const std::vector<std::vector<std::uint8_t>>& units);

// ffprobe's stream fields (profile, color_range, color_space, color_transfer, color_primaries)
// of the elementary stream in `file`; empty when ffprobe fails.
std::map<std::string, std::string> probeStream(const std::filesystem::path& file, VideoCodec codec);

}  // namespace quorvi::app::testing
