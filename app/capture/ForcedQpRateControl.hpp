// Rate control above an encoder, through the quantiser it forces on each picture: x265 takes a
// forced quantiser per picture at once, while its own rate control does not follow a new average,
// VBV or quality factor in a running encoder. Two parts:
// - the average: the base quantiser moves, a quarter of a second at a time, so that the bits of
//   the last window come to the average bit rate (+6 halves the bits);
// - the data-rate limit: a VBV of one second of the limit, filled by the limit's share of each
//   frame; a picture whose predicted size (from the last of its kind, bits x 2^(qp difference/6))
//   does not fit what the buffer holds gets a coarser quantiser.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvi::app {

class ForcedQpRateControl {
public:
    ForcedQpRateControl(int first, int finest, int coarsest);

    // The average (bit/s), the limit (bytes in any one second) and the frame rate, in place: the
    // next picture follows them, its base quantiser moved to where the bits per frame of the last
    // window would meet the new rate.
    void setRate(std::int64_t bitRate, std::int64_t limitBytesPerSecond, std::int64_t fps);
    // The quantiser for the next picture (a keyframe when `keyframe`).
    int quantiserFor(bool keyframe);
    // Counts the unit the picture became.
    void onUnit(std::size_t bytes, bool keyframe);

    std::int64_t bitRate() const { return bitRate_; }
    std::int64_t limitBytesPerSecond() const { return limit_; }
    std::int64_t fps() const { return fps_; }
    // The VBV's size and what it holds now, in bits.
    std::int64_t bufferBits() const { return limit_ * 8; }
    double bufferFill() const { return fill_; }
    double baseQuantiser() const { return base_; }

private:
    struct Last {
        double bits = 0;
        int quantiser = 0;
    };
    double predictedBits(const Last& last, int quantiser) const;

    double base_;
    int finest_;
    int coarsest_;
    std::int64_t bitRate_ = 0;
    std::int64_t limit_ = 0;
    std::int64_t fps_ = 30;
    double fill_ = 0;
    Last lastKey_;
    Last lastOther_;
    int pendingQuantiser_ = 0;
    std::int64_t windowBits_ = 0;
    std::int64_t windowFrames_ = 0;
    double lastBitsPerFrame_ = 0;
};

}  // namespace quorvi::app
