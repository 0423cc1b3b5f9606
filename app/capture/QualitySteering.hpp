// Holds an encoder's average bit rate by steering its constant-quality factor (x264's CRF, where
// +6 halves the bits): x264's own average-rate mode cannot change its average in place, while its
// quality factor and VBV can. The VBV keeps every stretch within the data-rate limit; the
// steering, a quarter of a second at a time, moves the quality so that the bits of the last
// window come to the average.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvi::app {

// A first quantiser (or quality factor) for a stream of `pixels` a frame at `bitRate` and `fps`:
// `anchor` at one bit per pixel and frame, 6 coarser for each halving of the bits. The steering
// and the VBV correct it within the first windows; a coarse start keeps the first second of a
// stream from running above its rate.
double startingQuantiser(double anchor, std::int64_t bitRate, std::int64_t fps, std::int64_t pixels);
// `quantiser` moved to where `lastBitsPerFrame` would come to `bitRate` at `fps` (unchanged
// without a last window).
double retargeted(double quantiser, double lastBitsPerFrame, std::int64_t bitRate, std::int64_t fps);

class QualitySteering {
public:
    // Starts at `first` and keeps within `finest` to `coarsest`.
    QualitySteering(double first, double finest, double coarsest)
        : crf_(first), finest_(finest), coarsest_(coarsest) {}

    double crf() const { return crf_; }
    // A new average or frame rate: the quality moves at once to where the bits per frame of the
    // last window would meet the new rate (+6 for each halving), and the window starts again.
    void retarget(std::int64_t bitRate, std::int64_t fps);
    // Counts a unit of `bytes` at the average `bitRate` and `fps`; at the end of a window, the new
    // quality factor when it moved.
    std::optional<double> onUnit(std::size_t bytes, std::int64_t bitRate, std::int64_t fps);

private:
    double crf_;
    double finest_;
    double coarsest_;
    std::int64_t windowBits_ = 0;
    std::int64_t windowFrames_ = 0;
    // Bits per frame of the last whole window (0 before the first).
    double lastBitsPerFrame_ = 0;
};

}  // namespace quorvi::app
