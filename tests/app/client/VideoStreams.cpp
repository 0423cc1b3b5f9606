#include "tests/app/client/VideoStreams.hpp"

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
        if (std::getline(fields, key, ',') && std::getline(fields, width, ',') && std::getline(fields, height, ',')) {
            frames.push_back({key == "1", std::stoi(width), std::stoi(height)});
        }
    }
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) frames.clear();
    if (!frames.empty()) probed[name] = frames;
    return frames;
}

ParameterSets parameterSetsOf(const std::string& name, std::uint8_t codec) {
    const ByteString data = readStream(name);
    const ParsedAnnexB parsed = parseAnnexB(codec, data, splitAnnexBRanges(data));
    return {parsed.vps.value_or(ByteString{}), parsed.sps.value_or(ByteString{}), parsed.pps.value_or(ByteString{})};
}

ByteString annexB(const std::vector<ByteString>& nals) {
    ByteString out;
    for (const ByteString& nal : nals) {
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

EncodedVideoPacket keyframePacket(std::uint32_t windowID, std::uint16_t width, std::uint16_t height) {
    static const ParameterSets sets = parameterSetsOf("h264-aud-slices.h264", codecH264);
    return packet(windowID, width, height, annexB({sets.sps, sets.pps, {0x65, 0x88, 0x84, 0x21, 0x7F}}), true);
}

EncodedVideoPacket picturePacket(std::uint32_t windowID, std::uint16_t width, std::uint16_t height) {
    return packet(windowID, width, height, annexB({{0x41, 0x9A, 0x21, 0x6C}}), false);
}

}  // namespace quorvi::app::video::testing
