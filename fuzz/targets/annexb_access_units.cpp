// Fuzz target of the client's video parsing: whatever bytes a host sends as a video packet, the
// start-code scan gives ordered ranges inside the packet, the grouping puts every slice into one
// access unit whose length adds up, and the parameter sets build a description within the picture
// limits or none, without reading past any end.

#include "app/client/video/AnnexBParser.hpp"
#include "app/client/video/FormatDescription.hpp"
#include "app/client/video/PictureLimits.hpp"
#include "app/client/video/VideoSample.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvi::app::video;
    if (size < 1) return 0;
    // The first byte picks the codec; the rest is the packet.
    const std::uint8_t codec = (data[0] & 1) != 0 ? codecHEVC : codecH264;
    const std::span<const std::uint8_t> packet(data + 1, size - 1);
    const auto ranges = splitAnnexBRanges(packet);
    std::size_t previousEnd = 0;
    for (const NalRange& range : ranges) {
        check(range.start >= previousEnd && range.start < range.end && range.end <= packet.size());
        previousEnd = range.end;
    }
    const ParsedAnnexB parsed = parseAnnexB(codec, packet, ranges);
    for (const AccessUnitSlices& unit : parsed.accessUnits) {
        std::int64_t total = 0;
        for (const NalRange& range : unit.ranges) total += static_cast<std::int64_t>(range.size()) + 4;
        check(!unit.ranges.empty() && total == unit.totalAVCCLen);
    }
    FormatDescriptionRef description;
    if (codec == codecHEVC && parsed.vps && parsed.sps && parsed.pps) {
        description = makeHEVCFormatDescription(*parsed.vps, *parsed.sps, *parsed.pps);
    } else if (codec == codecH264 && parsed.sps && parsed.pps) {
        description = makeH264FormatDescription(*parsed.sps, *parsed.pps);
    }
    if (description) {
        check(description->width > 0 && description->height > 0);
        check(description->width <= maxPictureSide && description->height <= maxPictureSide);
        check(description->width * description->height <= maxPicturePixels);
        check(description->decodedPictureBytes > 0);
        check(description->colourPrimaries && description->transferFunction && description->matrix);
        for (const AccessUnitSlices& unit : parsed.accessUnits) {
            const VideoSample sample = makeVideoSample(unit, packet, description, 0);
            check(static_cast<std::int64_t>(sample.data.size()) == unit.totalAVCCLen);
        }
    }
    return 0;
}
