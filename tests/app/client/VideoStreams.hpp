// Streams for the client video tests: the fixture files, ffprobe's view of them, and small
// packets made from real parameter sets.
#pragma once

#include "app/bridge/MediaPackets.hpp"
#include "app/client/video/AnnexBParser.hpp"
#include "app/client/video/VideoSample.hpp"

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
// The fixture stream's access units as samples, with the description in force at each, 10 ms apart.
std::vector<VideoSample> samplesOf(const std::string& name, std::uint8_t codec);

// The first `count` packets of a framed packet fixture (bars-h264.packets, bars-hevc.packets),
// stamped 1/30 s apart as the host stamps them.
std::vector<EncodedVideoPacket> framedPackets(const std::string& name, std::size_t count);

// H.264 packets of a 320x240 stream: a keyframe packet (SPS, PPS, one IDR slice) and a picture
// packet (one non-IDR slice); slice payloads are filler bytes, enough for the parser and renderer.
EncodedVideoPacket keyframePacket(std::uint32_t windowID = 1, std::uint16_t width = 640, std::uint16_t height = 480);
EncodedVideoPacket picturePacket(std::uint32_t windowID = 1, std::uint16_t width = 640, std::uint16_t height = 480);
ByteString annexB(const std::vector<ByteString>& nals);
// The packet made `bytes` long with filler after its last NAL's header: no start code inside.
EncodedVideoPacket withFiller(EncodedVideoPacket packet, std::size_t bytes);

// Writes an SPS bit by bit (with emulation prevention) for sizes and levels no encoder here makes.
class SpsWriter {
public:
    void bits(std::uint32_t value, int count);
    void ue(std::uint32_t value);
    ByteString nal(std::uint8_t header);

private:
    std::vector<bool> bits_;
};

// A baseline-profile H.264 SPS of the size in macroblocks, without cropping or VUI.
ByteString baselineSps(std::uint32_t widthMbs, std::uint32_t heightMbs, std::uint8_t level = 40,
                       std::uint32_t referenceFrames = 1, std::uint8_t constraints = 0);
// A keyframe packet (that SPS, a PPS, one IDR slice of filler bytes).
EncodedVideoPacket keyframePacketWith(const ByteString& sps, std::uint32_t windowID = 1);
// An HEVC SPS with its general_level_idc replaced (emulation prevention written again).
ByteString withHevcLevel(const ByteString& sps, std::uint8_t level);
// An HEVC keyframe packet: the parameter sets and one IDR slice of filler bytes.
EncodedVideoPacket hevcKeyframePacket(const ParameterSets& sets, std::uint32_t windowID = 1);

}  // namespace quorvi::app::video::testing
