#include "app/capture/QualitySteering.hpp"

#include <algorithm>
#include <cmath>

namespace quorvi::app {

namespace {

// A step moves the quality by this share of the distance to the average, and by at most this much
// (bits react to the quality more strongly than the +6-halves rule on busy pictures: a larger
// share overshoots and swings).
constexpr double crfGain = 0.4;
constexpr double crfMaxStep = 4;

}  // namespace

double startingQuantiser(double anchor, std::int64_t bitRate, std::int64_t fps, std::int64_t pixels) {
    if (bitRate <= 0 || fps <= 0 || pixels <= 0) return anchor;
    const double bitsPerPixel = static_cast<double>(bitRate) / static_cast<double>(fps) / static_cast<double>(pixels);
    return anchor - 6 * std::log2(bitsPerPixel);
}

double retargeted(double quantiser, double lastBitsPerFrame, std::int64_t bitRate, std::int64_t fps) {
    if (lastBitsPerFrame <= 0 || bitRate <= 0 || fps <= 0) return quantiser;
    return quantiser + 6 * std::log2(lastBitsPerFrame * static_cast<double>(fps) / static_cast<double>(bitRate));
}

void QualitySteering::retarget(std::int64_t bitRate, std::int64_t fps) {
    crf_ = std::clamp(retargeted(crf_, lastBitsPerFrame_, bitRate, fps), finest_, coarsest_);
    windowBits_ = 0;
    windowFrames_ = 0;
}

std::optional<double> QualitySteering::onUnit(std::size_t bytes, std::int64_t bitRate, std::int64_t fps) {
    windowBits_ += static_cast<std::int64_t>(bytes) * 8;
    ++windowFrames_;
    if (fps <= 0 || bitRate <= 0 || windowFrames_ < std::max<std::int64_t>(fps / 4, 3)) return std::nullopt;
    lastBitsPerFrame_ = static_cast<double>(windowBits_) / static_cast<double>(windowFrames_);
    const double ratio = lastBitsPerFrame_ * static_cast<double>(fps) / static_cast<double>(bitRate);
    windowBits_ = 0;
    windowFrames_ = 0;
    const double step = ratio > 0 ? std::clamp(6 * std::log2(ratio) * crfGain, -crfMaxStep, crfMaxStep) : -crfMaxStep;
    const double next = std::clamp(crf_ + step, finest_, coarsest_);
    if (std::abs(next - crf_) < 0.25) return std::nullopt;
    crf_ = next;
    return crf_;
}

}  // namespace quorvi::app
