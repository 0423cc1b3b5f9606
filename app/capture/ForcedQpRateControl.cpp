#include "app/capture/ForcedQpRateControl.hpp"

#include "app/capture/QualitySteering.hpp"

#include <algorithm>
#include <cmath>

namespace quorvi::app {

namespace {

// A window step moves the base by this share of the distance to the average, and by at most
// this much (bits react to the quantiser more strongly than the +6-halves rule on busy pictures:
// a larger share overshoots and swings).
constexpr double baseGain = 0.4;
constexpr double baseMaxStep = 4;

}  // namespace

ForcedQpRateControl::ForcedQpRateControl(int first, int finest, int coarsest)
    : base_(first), finest_(finest), coarsest_(coarsest) {}

void ForcedQpRateControl::setRate(std::int64_t bitRate, std::int64_t limitBytesPerSecond, std::int64_t fps) {
    const bool first = limit_ == 0;
    bitRate_ = std::max<std::int64_t>(bitRate, 1);
    limit_ = std::max<std::int64_t>(limitBytesPerSecond, 1);
    fps_ = std::max<std::int64_t>(fps, 1);
    // A new stream starts with a buffer nine tenths full; a smaller buffer keeps no more than it holds.
    fill_ = first ? 0.9 * static_cast<double>(bufferBits()) : std::min(fill_, static_cast<double>(bufferBits()));
    base_ = std::clamp(retargeted(base_, lastBitsPerFrame_, bitRate_, fps_), static_cast<double>(finest_),
                       static_cast<double>(coarsest_));
    windowBits_ = 0;
    windowFrames_ = 0;
}

double ForcedQpRateControl::predictedBits(const Last& last, int quantiser) const {
    return last.bits * std::exp2(static_cast<double>(last.quantiser - quantiser) / 6);
}

int ForcedQpRateControl::quantiserFor(bool keyframe) {
    fill_ = std::min(fill_ + static_cast<double>(limit_) * 8 / static_cast<double>(fps_), static_cast<double>(bufferBits()));
    int quantiser = std::clamp(static_cast<int>(std::lround(base_)), finest_, coarsest_);
    const Last& last = keyframe ? lastKey_ : lastOther_;
    if (last.bits > 0)
        while (quantiser < coarsest_ && predictedBits(last, quantiser) > fill_) ++quantiser;
    pendingQuantiser_ = quantiser;
    return quantiser;
}

void ForcedQpRateControl::onUnit(std::size_t bytes, bool keyframe) {
    const double bits = static_cast<double>(bytes) * 8;
    (keyframe ? lastKey_ : lastOther_) = Last{bits, pendingQuantiser_};
    // What the buffer lacks stays owed, up to one buffer.
    fill_ = std::max(fill_ - bits, -static_cast<double>(bufferBits()));
    windowBits_ += static_cast<std::int64_t>(bits);
    ++windowFrames_;
    if (windowFrames_ < std::max<std::int64_t>(fps_ / 4, 3)) return;
    lastBitsPerFrame_ = static_cast<double>(windowBits_) / static_cast<double>(windowFrames_);
    const double ratio = lastBitsPerFrame_ * static_cast<double>(fps_) / static_cast<double>(bitRate_);
    windowBits_ = 0;
    windowFrames_ = 0;
    const double step = ratio > 0 ? std::clamp(6 * std::log2(ratio) * baseGain, -baseMaxStep, baseMaxStep) : -baseMaxStep;
    base_ = std::clamp(base_ + step, static_cast<double>(finest_), static_cast<double>(coarsest_));
}

}  // namespace quorvi::app
