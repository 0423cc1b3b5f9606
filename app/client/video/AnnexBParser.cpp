/*
 * Finds the start codes in a packet, turns the bytes between them into ranges, then uses each
 * range's first byte to tell parameter sets from slices. Ranges are offsets and not copies, so
 * parseAnnexB must get the same bytes that splitAnnexBRanges scanned. containsKeyframeSlice uses
 * the same split and classification, but stops at the first keyframe slice and copies no unit.
 */
#include "app/client/video/AnnexBParser.hpp"

#include <cstring>

namespace quorvi::app::video {

std::vector<NalRange> splitAnnexBRanges(std::span<const std::uint8_t> data) {
    std::vector<NalRange> ranges;
    ranges.reserve(4);
    const std::size_t n = data.size();
    if (n <= 2) {
        return ranges;
    }
    std::size_t pos = 0;
    std::size_t nalStart = 0;
    bool started = false;
    while (pos + 2 < n) {
        if (data[pos] != 0) {
            // Straight to the next zero byte: no start code begins before it.
            const void* zero = std::memchr(data.data() + pos, 0, n - 2 - pos);
            // The search ends two bytes before the end of the data, the last place a three-byte
            // code can begin, so finding no zero ends the scan.
            if (zero == nullptr) break;
            pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data.data());
        }
        if (data[pos + 1] != 0) {
            ++pos;
            continue;
        }
        std::size_t length = 0;
        // The longer code is tried first, so that the extra zero of 00 00 00 01 counts as start
        // code and not as the last byte of the unit before.
        if (pos + 3 < n && data[pos + 2] == 0) {
            length = data[pos + 3] == 1 ? 4 : 0;
        } else {
            length = data[pos + 2] == 1 ? 3 : 0;
        }
        if (length == 0) {
            ++pos;
            continue;
        }
        // With 00 00 01 65 88 00 00 01 the first code sets nalStart to 3 and the second is found
        // at 5, which gives {3, 5}. Two codes in a row leave nalStart equal to pos, and no empty
        // range is stored.
        if (started && nalStart < pos) {
            ranges.push_back({nalStart, pos});
        }
        nalStart = pos + length;
        started = true;
        pos = nalStart;
    }
    if (started && nalStart < n) {
        ranges.push_back({nalStart, n});
    }
    return ranges;
}

namespace {

enum class NalClass { slice, keyframeSlice, vps, sps, pps, dropped };

NalClass classify(bool hevc, std::uint8_t header) {
    if (hevc) {
        // HEVC keeps the type in the six bits above the lowest one: 0x26 gives 19, a keyframe
        // slice.
        const int type = (header >> 1) & 0x3F;
        if (type <= 9) return NalClass::slice;
        if (type >= 16 && type <= 21) return NalClass::keyframeSlice;
        if (type == 32) return NalClass::vps;
        if (type == 33) return NalClass::sps;
        if (type == 34) return NalClass::pps;
        return NalClass::dropped;
    }
    switch (header & 0x1F) {
        case 1: return NalClass::slice;
        case 5: return NalClass::keyframeSlice;
        case 7: return NalClass::sps;
        case 8: return NalClass::pps;
        default: return NalClass::dropped;
    }
}

}  // namespace

ParsedAnnexB parseAnnexB(std::uint8_t codec, std::span<const std::uint8_t> data, const std::vector<NalRange>& ranges) {
    const bool hevc = codec == codecHEVC;
    const std::size_t headerBytes = hevc ? 2 : 1;
    ParsedAnnexB out;
    for (const NalRange& range : ranges) {
        if (range.size() == 0) {
            continue;
        }
        const auto bytes = data.subspan(range.start, range.size());
        const NalClass kind = classify(hevc, bytes[0]);
        switch (kind) {
            // A parameter set is copied out and does not close the access unit: a slice after it
            // can still join the one before.
            case NalClass::vps: out.vps = ByteString(bytes.begin(), bytes.end()); continue;
            case NalClass::sps: out.sps = ByteString(bytes.begin(), bytes.end()); continue;
            case NalClass::pps: out.pps = ByteString(bytes.begin(), bytes.end()); continue;
            case NalClass::dropped: continue;
            case NalClass::slice:
            case NalClass::keyframeSlice: break;
        }
        const bool keyframe = kind == NalClass::keyframeSlice;
        // The top bit after the header is set on a picture's first slice (H.264 codes first
        // macroblock 0 as a single 1 bit, HEVC has a flag there). A clear bit therefore continues
        // the last unit, unless the keyframe kind changes. The size test comes first because it
        // guards the read.
        const bool continues = !out.accessUnits.empty() && bytes.size() > headerBytes &&
                               (bytes[headerBytes] & 0x80) == 0 && out.accessUnits.back().isIDR == keyframe;
        const auto avccLength = static_cast<std::int64_t>(range.size()) + 4;
        if (continues) {
            out.accessUnits.back().ranges.push_back(range);
            out.accessUnits.back().totalAVCCLen += avccLength;
        } else {
            out.accessUnits.push_back({{range}, avccLength, keyframe});
        }
    }
    return out;
}

bool containsKeyframeSlice(std::uint8_t codec, std::span<const std::uint8_t> data) {
    const bool hevc = codec == codecHEVC;
    for (const NalRange& range : splitAnnexBRanges(data)) {
        if (range.size() > 0 && classify(hevc, data[range.start]) == NalClass::keyframeSlice) {
            return true;
        }
    }
    return false;
}

}  // namespace quorvi::app::video
