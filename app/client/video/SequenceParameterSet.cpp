/*
 * Reads H.264 and HEVC sequence parameter sets bit by bit, keeping the sizes, depths, buffer count
 * and colour and stepping over the rest. The fields have variable length and no index, so each one
 * must be consumed exactly, even when its value is unused; one bit too many or too few shifts
 * everything after it. Both parsers therefore follow the syntax order strictly and share
 * readVuiColour, which comes last because nothing behind the colour is needed. Counts and sizes
 * are range-checked before they drive a loop or a subtraction, and a result is returned only if
 * the reader has not failed by the end.
 */
#include "app/client/video/SequenceParameterSet.hpp"

#include "app/client/video/BitReader.hpp"

#include <algorithm>
#include <vector>

namespace quorvi::app::video {

namespace {

// Upper bounds that keep a hostile unit from driving long loops; every real stream is far below.
constexpr std::uint32_t maxDimensionUnits = 1U << 16;
// Limits the reference frame cycle of H.264 and the picture buffer counts of both codecs; a larger
// count rejects the SPS.
constexpr std::uint32_t maxLoopCount = 256;

// Steps over one scaling list of 16 or 64 entries, whose coded length depends on its values. Once
// nextScale becomes 0, no further deltas are coded and the remaining entries repeat lastScale, so
// the loop must stop reading. For example, a first delta of -8 gives (8 - 8 + 256) % 256 = 0, and
// that single delta is the whole list.
void skipH264ScalingList(BitReader& r, int size) {
    int lastScale = 8;
    int nextScale = 8;
    for (int j = 0; j < size && !r.failed(); ++j) {
        if (nextScale != 0) {
            nextScale = (lastScale + r.se() + 256) % 256;
        }
        lastScale = nextScale == 0 ? lastScale : nextScale;
    }
}

// The VUI's colour description (the fields before it are skipped).
void readVuiColour(BitReader& r, SequenceParameterSet& sps) {
    if (r.flag()) {  // aspect_ratio_info_present_flag
        // 255 announces an explicit aspect ratio: two 16-bit numbers follow, which other codes do
        // not have.
        if (r.bits(8) == 255) {
            r.skip(32);
        }
    }
    if (r.flag()) {  // overscan_info_present_flag
        r.skip(1);
    }
    if (!r.flag()) {  // video_signal_type_present_flag
        return;
    }
    r.skip(3);  // video_format
    sps.fullRange = r.flag();
    if (!r.flag()) {  // colour_description_present_flag
        return;
    }
    // Code 2 means "unspecified" and becomes an absent value, so a later default can tell it from
    // a real code.
    const auto known = [](std::uint32_t code) -> std::optional<std::uint8_t> {
        if (code == 2) return std::nullopt;
        return static_cast<std::uint8_t>(code);
    };
    sps.colourPrimaries = known(r.bits(8));
    sps.transferCharacteristics = known(r.bits(8));
    sps.matrixCoefficients = known(r.bits(8));
}

// Profiles whose SPS carries chroma format, bit depths and scaling lists. For other profiles these
// bits are not there and the defaults, 4:2:0 at 8 bits, stand; a wrong answer here misreads every
// later field.
bool isHighProfile(std::uint32_t profile) {
    switch (profile) {
        case 100: case 110: case 122: case 244: case 44: case 83:
        case 86: case 118: case 128: case 138: case 139: case 134: case 135:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Expects the unit with its one-byte header and without a start code; the low five bits of that
// byte must be type 7.
std::optional<SequenceParameterSet> parseH264Sps(std::span<const std::uint8_t> nal) {
    if (nal.empty() || (nal[0] & 0x1F) != 7) {
        return std::nullopt;
    }
    BitReader r(nal, 1);
    SequenceParameterSet sps;
    sps.profileIdc = static_cast<std::uint8_t>(r.bits(8));
    sps.constraintFlags = static_cast<std::uint8_t>(r.bits(8));
    sps.levelIdc = static_cast<std::uint8_t>(r.bits(8));
    if (r.ue() > 31) return std::nullopt;  // seq_parameter_set_id
    bool separateColourPlanes = false;
    if (isHighProfile(sps.profileIdc)) {
        const std::uint32_t chroma = r.ue();
        if (chroma > 3) return std::nullopt;
        sps.chromaFormatIdc = static_cast<std::uint8_t>(chroma);
        if (chroma == 3) separateColourPlanes = r.flag();
        const std::uint32_t lumaDepth = r.ue();
        const std::uint32_t chromaDepth = r.ue();
        if (lumaDepth > 6 || chromaDepth > 6) return std::nullopt;
        sps.bitDepthLuma = static_cast<std::uint8_t>(8 + lumaDepth);
        sps.bitDepthChroma = static_cast<std::uint8_t>(8 + chromaDepth);
        r.skip(1);  // qpprime_y_zero_transform_bypass_flag
        if (r.flag()) {  // seq_scaling_matrix_present_flag
            // The first six lists are 4x4 and the others 8x8. 4:4:4 has six 8x8 lists instead of
            // two, as each chroma plane gets its own.
            const int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists && !r.failed(); ++i) {
                if (r.flag()) skipH264ScalingList(r, i < 6 ? 16 : 64);
            }
        }
    }
    r.ue();  // log2_max_frame_num_minus4
    const std::uint32_t pocType = r.ue();
    // The type decides which fields follow: one for type 0, offsets and a counted cycle for type
    // 1, none for type 2. Any other value leaves the rest unreadable.
    if (pocType == 0) {
        r.ue();
    } else if (pocType == 1) {
        r.skip(1);
        r.se();
        r.se();
        const std::uint32_t cycle = r.ue();
        if (cycle > maxLoopCount) return std::nullopt;
        for (std::uint32_t i = 0; i < cycle && !r.failed(); ++i) r.se();
    } else if (pocType != 2) {
        return std::nullopt;
    }
    const std::uint32_t referenceFrames = r.ue();  // max_num_ref_frames
    if (referenceFrames > maxLoopCount) return std::nullopt;
    sps.decodedPictureBuffer = referenceFrames;
    r.skip(1);  // gaps_in_frame_num_value_allowed_flag
    // Widened before the + 1, so the largest 32-bit code cannot wrap round to 0 and pass the check
    // below.
    const std::uint64_t widthMbs = std::uint64_t{r.ue()} + 1;
    const std::uint64_t heightMapUnits = std::uint64_t{r.ue()} + 1;
    const bool frameMbsOnly = r.flag();
    if (widthMbs > maxDimensionUnits || heightMapUnits > maxDimensionUnits) return std::nullopt;
    if (!frameMbsOnly) r.skip(1);  // mb_adaptive_frame_field_flag
    r.skip(1);                     // direct_8x8_inference_flag
    std::uint64_t crop[4] = {0, 0, 0, 0};
    if (r.flag()) {
        for (auto& c : crop) c = r.ue();
    }
    const std::uint64_t chroma = separateColourPlanes ? 0 : sps.chromaFormatIdc;
    const std::uint64_t cropUnitX = (chroma == 1 || chroma == 2) ? 2 : 1;
    // Cropping is coded in chroma-sized steps, and a stream that may hold fields counts rows in
    // pairs. A 1080-line frame-only 4:2:0 stream has 68 map units, 1088 rows; a bottom crop of 4
    // times 2 removes 8 rows and leaves 1080.
    const std::uint64_t cropUnitY = (chroma == 1 ? 2 : 1) * (frameMbsOnly ? 1 : 2);
    const std::uint64_t fullWidth = widthMbs * 16;
    const std::uint64_t fullHeight = heightMapUnits * 16 * (frameMbsOnly ? 1 : 2);
    const std::uint64_t cropX = cropUnitX * (crop[0] + crop[1]);
    const std::uint64_t cropY = cropUnitY * (crop[2] + crop[3]);
    // A crop as large as the picture would leave nothing, and a larger one would wrap the unsigned
    // subtraction.
    if (cropX >= fullWidth || cropY >= fullHeight) return std::nullopt;
    sps.width = static_cast<std::int64_t>(fullWidth - cropX);
    sps.height = static_cast<std::int64_t>(fullHeight - cropY);
    sps.codedWidth = static_cast<std::int64_t>(fullWidth);
    sps.codedHeight = static_cast<std::int64_t>(fullHeight);
    if (r.flag()) readVuiColour(r, sps);  // vui_parameters_present_flag
    if (r.failed()) return std::nullopt;
    return sps;
}

namespace {

// Keeps the general profile and level and steps over the sub-layers' own. The caller must have
// limited maxSubLayersMinus1 to 6, which keeps the indexes inside the two arrays.
void skipHevcProfileTierLevel(BitReader& r, std::uint32_t maxSubLayersMinus1, SequenceParameterSet& sps) {
    r.skip(2);  // general_profile_space
    r.skip(1);  // general_tier_flag
    sps.profileIdc = static_cast<std::uint8_t>(r.bits(5));
    r.skip(32);  // general_profile_compatibility_flags
    r.skip(48);  // progressive, interlaced, non-packed, frame-only and the 44 reserved bits
    sps.levelIdc = static_cast<std::uint8_t>(r.bits(8));
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.flag();
        levelPresent[i] = r.flag();
    }
    if (maxSubLayersMinus1 > 0) {
        // The flags are padded to eight pairs when there are sub-layers: with 2 of them, 4 flag
        // bits and 12 padding bits make 16.
        r.skip(2 * (8 - maxSubLayersMinus1));
    }
    for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) r.skip(88);
        if (levelPresent[i]) r.skip(8);
    }
}

void skipHevcScalingListData(BitReader& r) {
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
        // The largest size has only matrices 0 and 3, hence the step of 3.
        for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            if (!r.flag()) {  // scaling_list_pred_mode_flag
                r.ue();
                continue;
            }
            // The coded count stops at 64: sizes 0 to 3 give 16, 64, 64 and 64. The two larger
            // sizes carry a separate DC value first.
            const int coefficients = std::min(64, 1 << (4 + (sizeId << 1)));
            if (sizeId > 1) r.se();
            for (int i = 0; i < coefficients && !r.failed(); ++i) r.se();
        }
    }
}

// One short-term reference picture set; `sets` holds the delta POCs of those before it
// (negative ones first, then positive ones, as the derivation orders them).
struct ShortTermSet {
    std::vector<std::int32_t> negative;
    std::vector<std::int32_t> positive;
};

// Reads set number `index` and appends it, so sets must be read in order with index equal to
// sets.size(). A set is either listed in full or predicted from the one before it, and `ref`
// points into `sets`, which is why the push_back comes last.
bool readShortTermSet(BitReader& r, std::size_t index, std::vector<ShortTermSet>& sets) {
    ShortTermSet set;
    const bool predicted = index != 0 && r.flag();
    if (predicted) {
        const ShortTermSet& ref = sets[index - 1];
        const bool sign = r.flag();
        const std::int64_t deltaRps = (sign ? -1 : 1) * (std::int64_t{r.ue()} + 1);
        const std::size_t refCount = ref.negative.size() + ref.positive.size();
        // One entry more than the reference set has pictures: the last stands for the reference
        // set's own picture, whose delta is deltaRps itself.
        std::vector<bool> use(refCount + 1, false);
        for (std::size_t j = 0; j <= refCount && !r.failed(); ++j) {
            const bool used = r.flag();
            // The second flag is coded only when the first is 0, so the short circuit also decides
            // how many bits are read.
            use[j] = used || r.flag();
        }
        // Delta POCs of the reference set in the order of its syntax: negative then positive.
        const auto refDelta = [&](std::size_t j) -> std::int64_t {
            return j < ref.negative.size() ? ref.negative[j] : ref.positive[j - ref.negative.size()];
        };
        std::vector<std::int64_t> deltas;
        for (std::size_t j = 0; j <= refCount; ++j) {
            if (!use[j]) continue;
            // With a reference set of -1 and -3, deltaRps = -1 and all entries in use, the deltas
            // are -2, -4 and -1, sorted below to -1, -2, -4. A delta of 0 would be the current
            // picture and is left out.
            const std::int64_t d = j < refCount ? refDelta(j) + deltaRps : deltaRps;
            if (d != 0) deltas.push_back(d);
        }
        for (std::int64_t d : deltas) {
            if (d < INT32_MIN || d > INT32_MAX) return false;
            (d < 0 ? set.negative : set.positive).push_back(static_cast<std::int32_t>(d));
        }
        std::sort(set.negative.begin(), set.negative.end(), std::greater<>());
        std::sort(set.positive.begin(), set.positive.end());
    } else {
        const std::uint32_t negatives = r.ue();
        const std::uint32_t positives = r.ue();
        if (negatives > 16 || positives > 16) return false;
        std::int64_t poc = 0;
        for (std::uint32_t i = 0; i < negatives; ++i) {
            // Each code is the distance from the previous entry minus one: codes 0 and 1 give -1
            // and then -3. Sixteen 32-bit steps cannot overflow the 64-bit sum.
            poc -= std::int64_t{r.ue()} + 1;
            r.skip(1);
            set.negative.push_back(static_cast<std::int32_t>(std::max<std::int64_t>(poc, INT32_MIN)));
        }
        poc = 0;
        for (std::uint32_t i = 0; i < positives; ++i) {
            poc += std::int64_t{r.ue()} + 1;
            r.skip(1);
            set.positive.push_back(static_cast<std::int32_t>(std::min<std::int64_t>(poc, INT32_MAX)));
        }
    }
    // Prediction can add one picture per set, so without this bound a chain of sets would keep
    // growing, and with it the flags read for each.
    if (set.negative.size() + set.positive.size() > 32) return false;
    sets.push_back(std::move(set));
    return !r.failed();
}

}  // namespace

// Expects the unit with its two-byte header and without a start code; the type, bits 1 to 6 of the
// first byte, must be 33.
std::optional<SequenceParameterSet> parseHevcSps(std::span<const std::uint8_t> nal) {
    if (nal.size() < 2 || ((nal[0] >> 1) & 0x3F) != 33) {
        return std::nullopt;
    }
    BitReader r(nal, 2);
    SequenceParameterSet sps;
    r.skip(4);  // sps_video_parameter_set_id
    const std::uint32_t maxSubLayersMinus1 = r.bits(3);
    if (maxSubLayersMinus1 > 6) return std::nullopt;
    r.skip(1);  // sps_temporal_id_nesting_flag
    skipHevcProfileTierLevel(r, maxSubLayersMinus1, sps);
    if (r.ue() > 15) return std::nullopt;  // sps_seq_parameter_set_id
    const std::uint32_t chroma = r.ue();
    if (chroma > 3) return std::nullopt;
    sps.chromaFormatIdc = static_cast<std::uint8_t>(chroma);
    bool separateColourPlanes = false;
    if (chroma == 3) separateColourPlanes = r.flag();
    const std::uint64_t width = r.ue();
    const std::uint64_t height = r.ue();
    // The size is coded directly in luma samples here, so the bound is scaled by 16 to match
    // H.264's macroblocks: 1048576 a side.
    if (width == 0 || height == 0 || width > maxDimensionUnits * 16 || height > maxDimensionUnits * 16) {
        return std::nullopt;
    }
    std::uint64_t window[4] = {0, 0, 0, 0};
    if (r.flag()) {  // conformance_window_flag
        for (auto& w : window) w = r.ue();
    }
    const std::uint64_t effectiveChroma = separateColourPlanes ? 0 : chroma;
    const std::uint64_t subWidth = (effectiveChroma == 1 || effectiveChroma == 2) ? 2 : 1;
    const std::uint64_t subHeight = effectiveChroma == 1 ? 2 : 1;
    const std::uint64_t cropX = subWidth * (window[0] + window[1]);
    const std::uint64_t cropY = subHeight * (window[2] + window[3]);
    if (cropX >= width || cropY >= height) return std::nullopt;
    sps.width = static_cast<std::int64_t>(width - cropX);
    sps.height = static_cast<std::int64_t>(height - cropY);
    sps.codedWidth = static_cast<std::int64_t>(width);
    sps.codedHeight = static_cast<std::int64_t>(height);
    const std::uint32_t lumaDepth = r.ue();
    const std::uint32_t chromaDepth = r.ue();
    if (lumaDepth > 8 || chromaDepth > 8) return std::nullopt;
    sps.bitDepthLuma = static_cast<std::uint8_t>(8 + lumaDepth);
    sps.bitDepthChroma = static_cast<std::uint8_t>(8 + chromaDepth);
    const std::uint32_t log2MaxPocLsb = r.ue() + 4;
    if (log2MaxPocLsb > 16) return std::nullopt;
    const bool orderingForAll = r.flag();
    // The sub-layers' DPB sizes never decrease; the last one read is the highest sub-layer's.
    for (std::uint32_t i = orderingForAll ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        // Three codes per sub-layer, or one group for the highest alone when orderingForAll is
        // false. The bound also keeps the + 1 at 256 or less.
        const std::uint32_t bufferingMinus1 = r.ue();  // sps_max_dec_pic_buffering_minus1
        if (bufferingMinus1 >= maxLoopCount) return std::nullopt;
        sps.decodedPictureBuffer = bufferingMinus1 + 1;
        r.ue();  // sps_max_num_reorder_pics
        r.ue();  // sps_max_latency_increase_plus1
    }
    for (int i = 0; i < 6; ++i) r.ue();  // coding and transform block sizes and depths
    // The second flag exists only when the first is set, and list data only when both are; the &&
    // keeps to that.
    if (r.flag() && r.flag()) skipHevcScalingListData(r);  // scaling_list_enabled, data present
    r.skip(2);                                             // amp, sample_adaptive_offset
    if (r.flag()) {                                        // pcm_enabled_flag
        r.skip(8);
        r.ue();
        r.ue();
        r.skip(1);
    }
    const std::uint32_t shortTermSets = r.ue();
    if (shortTermSets > 64) return std::nullopt;
    std::vector<ShortTermSet> sets;
    // The sets are not part of the result, but they must be decoded: the length of a predicted set
    // depends on how many pictures the one before it holds.
    for (std::uint32_t i = 0; i < shortTermSets; ++i) {
        if (!readShortTermSet(r, i, sets)) return std::nullopt;
    }
    if (r.flag()) {  // long_term_ref_pics_present_flag
        const std::uint32_t longTerm = r.ue();
        if (longTerm > 32) return std::nullopt;
        // Each long-term entry is a POC value of log2MaxPocLsb bits and one flag, so 9 bits when
        // log2MaxPocLsb is 8.
        for (std::uint32_t i = 0; i < longTerm; ++i) r.skip(log2MaxPocLsb + 1);
    }
    r.skip(2);  // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    if (r.flag()) readVuiColour(r, sps);
    if (r.failed()) return std::nullopt;
    return sps;
}

}  // namespace quorvi::app::video
