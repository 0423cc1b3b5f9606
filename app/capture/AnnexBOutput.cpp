/*
 * Rewrites one encoder packet into the unit that is sent. The packet is split into views of its
 * NAL units, each unit's type is mapped to a role that hides the difference between the codecs,
 * and the kept units are copied out behind uniform start codes. Whether the packet is a keyframe
 * is settled in a first pass, because that decides where its parameter sets go.
 */
#include "app/capture/AnnexBOutput.hpp"

namespace quorvi::app {

namespace {

constexpr std::uint8_t startCode[] = {0, 0, 0, 1};

enum class NalRole { parameterSet, slice, keySlice, dropped, other };

NalRole roleOf(VideoCodec codec, int type) {
    if (codec == VideoCodec::h264) {
        switch (type) {
            case 7:
            case 8: return NalRole::parameterSet;
            case 5: return NalRole::keySlice;
            case 1: return NalRole::slice;
            case 6:   // SEI
            case 9:   // access-unit delimiter
            case 12:  // filler data
                return NalRole::dropped;
            default: return NalRole::other;
        }
    }
    // HEVC numbering from here on. A type in no range below, such as 22, becomes `other` and is
    // still copied to the output.
    if (type >= 32 && type <= 34) return NalRole::parameterSet;
    if (type >= 16 && type <= 21) return NalRole::keySlice;
    if (type <= 9) return NalRole::slice;
    if (type == 35 || type == 38 || type == 39 || type == 40) return NalRole::dropped;
    return NalRole::other;
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> nal) {
    out.insert(out.end(), std::begin(startCode), std::end(startCode));
    out.insert(out.end(), nal.begin(), nal.end());
}

}  // namespace

int nalUnitType(VideoCodec codec, std::uint8_t firstByte) {
    // H.264 has the type in the low five bits (0x65 gives 5), HEVC in the six bits above the
    // lowest (0x26 gives 19).
    return codec == VideoCodec::h264 ? firstByte & 0x1f : (firstByte >> 1) & 0x3f;
}

// The spans point into `data`, which must outlive them, and none is empty, so callers may read
// `nal[0]`. For 00 00 00 01 65 88 00 00 01 41 the first match is at index 1 and the next at 6,
// giving 65 88 and 41. The extra zero of a 4-byte start code falls to the unit before it and is
// trimmed there.
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> data) {
    std::vector<std::span<const std::uint8_t>> units;
    const std::size_t n = data.size();
    // Start of the current unit's payload, or n while none has begun.
    std::size_t begin = n;
    const auto close = [&](std::size_t end) {
        // Before the first start code `begin` is still n, so leading bytes are discarded and data
        // without a start code gives no units.
        if (begin >= end) return;
        while (end > begin && data[end - 1] == 0) --end;
        if (end > begin) units.push_back(data.subspan(begin, end - begin));
    };
    std::size_t i = 0;
    // Written as a sum because `n - 2` would wrap around for fewer than two bytes.
    while (i + 2 < n) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            close(i);
            begin = i + 3;
            i += 3;
        } else {
            ++i;
        }
    }
    close(n);
    return units;
}

AnnexBOutput annexBOutputUnit(VideoCodec codec, std::span<const std::uint8_t> packet) {
    AnnexBOutput out;
    const auto units = splitAnnexB(packet);
    for (const auto& nal : units)
        if (roleOf(codec, nalUnitType(codec, nal[0])) == NalRole::keySlice) out.keyframe = true;
    // An upper bound: the payloads fit in the packet's size and each unit adds at most one 4-byte
    // start code.
    out.bytes.reserve(packet.size() + 4 * units.size());
    // Parameter sets lead a keyframe; a parameter set elsewhere keeps its place.
    if (out.keyframe) {
        for (const auto& nal : units)
            if (roleOf(codec, nalUnitType(codec, nal[0])) == NalRole::parameterSet) append(out.bytes, nal);
    }
    for (const auto& nal : units) {
        const NalRole role = roleOf(codec, nalUnitType(codec, nal[0]));
        // A keyframe's parameter sets were written by the loop above; copying them here would send
        // them twice.
        if (role == NalRole::dropped || (out.keyframe && role == NalRole::parameterSet)) continue;
        append(out.bytes, nal);
    }
    return out;
}

}  // namespace quorvi::app
