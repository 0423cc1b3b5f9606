/*
 * Copies one parsed access unit out of its Annex-B packet into a sample with its own bytes,
 * replacing start codes with lengths.
 */
#include "app/client/video/VideoSample.hpp"

namespace quorvi::app::video {

VideoSample makeVideoSample(const AccessUnitSlices& unit, std::span<const std::uint8_t> packetData,
                            FormatDescriptionRef description, double presentationTime) {
    VideoSample sample;
    sample.description = std::move(description);
    sample.presentationTime = presentationTime;
    sample.keyframe = unit.isIDR;
    // Sized once, then written through a raw pointer: totalAVCCLen must cover 4 bytes plus the
    // size of every range.
    sample.data.resize(static_cast<std::size_t>(unit.totalAVCCLen));
    std::uint8_t* out = sample.data.data();
    for (const NalRange& range : unit.ranges) {
        // Big-endian: a 300-byte unit gets 00 00 01 2C in front.
        const auto length = static_cast<std::uint32_t>(range.size());
        *out++ = static_cast<std::uint8_t>(length >> 24);
        *out++ = static_cast<std::uint8_t>(length >> 16);
        *out++ = static_cast<std::uint8_t>(length >> 8);
        *out++ = static_cast<std::uint8_t>(length);
        const auto bytes = packetData.subspan(range.start, range.size());
        out = std::copy(bytes.begin(), bytes.end(), out);
    }
    return sample;
}

}  // namespace quorvi::app::video
