// Streams for the client video tests: the fixture files, ffprobe's view of them, and small
// packets made from real parameter sets.
#pragma once

#include "app/bridge/MediaPackets.hpp"
#include "app/client/video/AnnexBParser.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvi::app::video::testing {

std::filesystem::path streamPath(const std::string& name);
ByteString readStream(const std::string& name);

struct ProbedFrame {
    bool keyframe = false;
    int width = 0;
    int height = 0;
};
// ffprobe -show_frames of the file, in output order; empty when ffprobe failed.
std::vector<ProbedFrame> probeFrames(const std::string& name);

// The first SPS and PPS (and VPS) of a fixture stream, start codes excluded.
struct ParameterSets {
    ByteString vps;
    ByteString sps;
    ByteString pps;
};
ParameterSets parameterSetsOf(const std::string& name, std::uint8_t codec);

// H.264 packets of a 320x240 stream: a keyframe packet (SPS, PPS, one IDR slice) and a picture
// packet (one non-IDR slice); slice payloads are filler bytes, enough for the parser and renderer.
EncodedVideoPacket keyframePacket(std::uint32_t windowID = 1, std::uint16_t width = 640, std::uint16_t height = 480);
EncodedVideoPacket picturePacket(std::uint32_t windowID = 1, std::uint16_t width = 640, std::uint16_t height = 480);
ByteString annexB(const std::vector<ByteString>& nals);

}  // namespace quorvi::app::video::testing
