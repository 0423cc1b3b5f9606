/*
 * Reads the fixture streams and builds small synthetic packets and SPS units for the client video
 * tests. Fixture bytes are cut by parseAnnexB, and the parameter sets it finds go into the
 * samples' format description and into synthetic keyframes. Those keyframes join parameter sets
 * and a few slice bytes through annexB; SpsWriter or withHevcLevel supplies an SPS where a test
 * needs a particular size or level. Two function-local statics outlive a call: the ffprobe results
 * and the H.264 sets of keyframePacket.
 */
#include "tests/app/client/VideoStreams.hpp"

#include "app/client/video/BitReader.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/wait.h>

namespace quorvi::app::video::testing {

std::filesystem::path streamPath(const std::string& name) {
    return std::filesystem::path(QUORVI_SOURCE_DIR) / "tests/app/fixtures/video" / name;
}

// A file that cannot be opened reads as empty, with no error raised here.
ByteString readStream(const std::string& name) {
    std::ifstream in(streamPath(name), std::ios::binary);
    return ByteString(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<ProbedFrame> probeFrames(const std::string& name) {
    // Each file is probed once per run.
    static std::map<std::string, std::vector<ProbedFrame>> probed;
    if (const auto found = probed.find(name); found != probed.end()) return found->second;
    std::vector<ProbedFrame> frames;
    // timeout(1) bounds the wait for the child.
    const std::string command = "timeout 60 ffprobe -v error -show_frames -show_entries frame=key_frame,width,height "
                                "-of csv=p=0 '" + streamPath(name).string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return frames;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string key, width, height;
        // A line "1,640,400" becomes {true, 640, 400}. The height field still carries the newline,
        // where stoi stops; lines with fewer than three fields are skipped.
        if (std::getline(fields, key, ',') && std::getline(fields, width, ',') && std::getline(fields, height, ',')) {
            frames.push_back({key == "1", std::stoi(width), std::stoi(height)});
        }
    }
    const int status = pclose(pipe);
    // timeout exits with a nonzero status when the minute runs out, so frames read before that are
    // discarded and not taken for the whole stream.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) frames.clear();
    // Only a non-empty result is kept; after a failure the next call runs ffprobe again.
    if (!frames.empty()) probed[name] = frames;
    return frames;
}

ParameterSets parameterSetsOf(const std::string& name, std::uint8_t codec) {
    const ByteString data = readStream(name);
    const ParsedAnnexB parsed = parseAnnexB(codec, data, splitAnnexBRanges(data));
    // A set the stream lacks becomes an empty string; H.264 has no VPS.
    return {parsed.vps.value_or(ByteString{}), parsed.sps.value_or(ByteString{}), parsed.pps.value_or(ByteString{})};
}

ByteString annexB(const std::vector<ByteString>& nals) {
    ByteString out;
    for (const ByteString& nal : nals) {
        // The NALs are copied as they are, so they must already carry their emulation prevention
        // bytes.
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

namespace {

EncodedVideoPacket packet(std::uint32_t windowID, std::uint16_t width, std::uint16_t height, ByteString data,
                          bool keyframe) {
    EncodedVideoPacket p;
    p.codec = codecH264;
    p.flags = keyframe ? 1 : 0;
    p.windowID = windowID;
    p.width = width;
    p.height = height;
    p.data = std::move(data);
    return p;
}

}  // namespace

std::vector<VideoSample> samplesOf(const std::string& name, std::uint8_t codec) {
    const ByteString data = readStream(name);
    const ParsedAnnexB parsed = parseAnnexB(codec, data, splitAnnexBRanges(data));
    const ParameterSets sets = parameterSetsOf(name, codec);
    const FormatDescriptionRef description = codec == codecHEVC ? makeHEVCFormatDescription(sets.vps, sets.sps, sets.pps)
                                                                : makeH264FormatDescription(sets.sps, sets.pps);
    std::vector<VideoSample> samples;
    if (!description) return samples;
    double time = 0;
    // One description serves all the samples. The time is advanced before it is passed, so the
    // first sample is at 0.01 s and the second at 0.02 s.
    for (const auto& unit : parsed.accessUnits) samples.push_back(makeVideoSample(unit, data, description, time += 0.01));
    return samples;
}

std::vector<EncodedVideoPacket> framedPackets(const std::string& name, std::size_t count) {
    // Each record: window id (4 bytes), codec, flags, width (2), height (2), length (4), all
    // big-endian, then the access unit.
    std::ifstream in(streamPath(name), std::ios::binary);
    std::vector<EncodedVideoPacket> packets;
    std::uint8_t h[14];
    // Big-endian read of n bytes, at most 4: 0x02 0x80 gives 2 * 256 + 128 = 640.
    const auto be = [](const std::uint8_t* p, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
        return v;
    };
    while (packets.size() < count && in.read(reinterpret_cast<char*>(h), sizeof h)) {
        EncodedVideoPacket p;
        p.windowID = be(h, 4);
        p.codec = h[4];
        p.flags = h[5];
        p.width = static_cast<std::uint16_t>(be(h + 6, 2));
        p.height = static_cast<std::uint16_t>(be(h + 8, 2));
        // The packet's index is the number already stored, so the stamps run 0, 33333, 66666.
        p.timestampUS = packets.size() * 33'333;
        p.data.resize(be(h + 10, 4));
        // A record cut short by the end of the file is dropped, and the packets before it are
        // returned.
        if (!in.read(reinterpret_cast<char*>(p.data.data()), static_cast<std::streamsize>(p.data.size()))) break;
        packets.push_back(std::move(p));
    }
    return packets;
}

EncodedVideoPacket keyframePacket(std::uint32_t windowID, std::uint16_t width, std::uint16_t height) {
    // Parsed on the first call only. The width and height arguments change the packet's fields,
    // not the size coded in this SPS.
    static const ParameterSets sets = parameterSetsOf("h264-aud-slices.h264", codecH264);
    return packet(windowID, width, height, annexB({sets.sps, sets.pps, {0x65, 0x88, 0x84, 0x21, 0x7F}}), true);
}

EncodedVideoPacket picturePacket(std::uint32_t windowID, std::uint16_t width, std::uint16_t height) {
    return packet(windowID, width, height, annexB({{0x41, 0x9A, 0x21, 0x6C}}), false);
}

EncodedVideoPacket withFiller(EncodedVideoPacket packet, std::size_t bytes) {
    // A packet longer than `bytes` is cut instead. 0x5A is not zero, so the filler cannot form a
    // start code.
    packet.data.resize(bytes, 0x5A);
    return packet;
}

void SpsWriter::bits(std::uint32_t value, int count) {
    // Most significant bit first: bits(5, 4) appends 0, 1, 0, 1.
    for (int i = count - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1U) != 0);
}

// Exp-Golomb code: value + 1 in binary, after as many zeros as it has bits beyond the first. For
// 3, v is 4 and length 2, giving 00100; for 0 it is the single bit 1.
void SpsWriter::ue(std::uint32_t value) {
    const std::uint64_t v = std::uint64_t{value} + 1;
    int length = 0;
    while ((v >> length) > 1) ++length;
    bits(0, length);
    bits(static_cast<std::uint32_t>(v), length + 1);
}

// Ends the payload in bits_ itself, so call it once, after the last field.
ByteString SpsWriter::nal(std::uint8_t header) {
    bits(1, 1);  // rbsp_stop_one_bit
    while (bits_.size() % 8 != 0) bits_.push_back(false);
    ByteString out = {header};
    int zeros = 0;
    for (std::size_t i = 0; i < bits_.size(); i += 8) {
        std::uint8_t byte = 0;
        for (int b = 0; b < 8; ++b) byte = static_cast<std::uint8_t>((byte << 1) | (bits_[i + b] ? 1 : 0));
        // Two zeros followed by a byte of 3 or less would read as a start code or an escape, so 00
        // 00 01 is written 00 00 03 01. The count restarts after the inserted 3.
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

ByteString baselineSps(std::uint32_t widthMbs, std::uint32_t heightMbs, std::uint8_t level,
                       std::uint32_t referenceFrames, std::uint8_t constraints) {
    SpsWriter w;
    w.bits(66, 8);  // profile_idc: baseline
    w.bits(constraints, 8);
    w.bits(level, 8);  // level_idc
    w.ue(0);           // seq_parameter_set_id
    w.ue(0);           // log2_max_frame_num_minus4
    // Type 2 has no further fields of its own; another type would need more written here.
    w.ue(2);           // pic_order_cnt_type
    w.ue(referenceFrames);
    w.bits(0, 1);
    // Sizes are coded less one, so both must be at least 1: 40 macroblocks, 640 pixels, are
    // written as 39.
    w.ue(widthMbs - 1);
    w.ue(heightMbs - 1);
    w.bits(1, 1);  // frame_mbs_only_flag
    w.bits(1, 1);  // direct_8x8_inference_flag
    w.bits(0, 1);  // frame_cropping_flag
    w.bits(0, 1);  // vui_parameters_present_flag
    return w.nal(0x67);
}

EncodedVideoPacket keyframePacketWith(const ByteString& sps, std::uint32_t windowID) {
    // The packet says 640x480 whatever size the SPS codes.
    return packet(windowID, 640, 480, annexB({sps, {0x68, 0xCE, 0x38, 0x80}, {0x65, 0x88, 0x84, 0x21, 0x7F}}), true);
}


ByteString withHevcLevel(const ByteString& sps, std::uint8_t level) {
    ByteString rbsp = unescapeRbsp(sps, 2);
    // The level follows one byte of ids and eleven of profile, tier and compatibility flags. The
    // index holds only in the unescaped payload, as an inserted 3 would shift it; at() throws if
    // the SPS is too short.
    rbsp.at(12) = level;
    ByteString out = {sps[0], sps[1]};
    int zeros = 0;
    for (std::uint8_t byte : rbsp) {
        // Escaped afresh, since the new level may create or remove a sequence that needs the 3.
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

EncodedVideoPacket hevcKeyframePacket(const ParameterSets& sets, std::uint32_t windowID) {
    EncodedVideoPacket p = packet(windowID, 640, 480, annexB({sets.vps, sets.sps, sets.pps, {0x26, 0x01, 0xAF, 0x1D, 0x80}}), true);
    // packet() marks everything as H.264, so the codec is replaced afterwards.
    p.codec = codecHEVC;
    return p;
}

}  // namespace quorvi::app::video::testing
