/*
 * Turns pictures into Annex B units through one current encoder, which lives in a cache keyed by
 * codec and size. An activation must come first; a picture is then scaled or converted if needed,
 * encoded, and its unit handed to the sink before the call returns. A refused picture empties the
 * cache and gets one more try on an H.264 encoder of its own size. `current_` points into
 * `cache_`, so the two change together, and the active size steers both scaling and rates.
 */
#include "app/capture/VideoEncoder.hpp"

#include "app/capture/AnnexBOutput.hpp"

#include <libyuv/scale.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace quorvi::app {

namespace {

using platform::PixelFormat;
using platform::Picture;

// A time before the clock's epoch counts as 0, which keeps the later cast to an unsigned timestamp
// from wrapping.
std::int64_t pictureMicros(const Picture& picture) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(picture.time.time_since_epoch()).count();
    return std::max<std::int64_t>(micros, 0);
}

bool holdsWholePicture(const Picture& picture) {
    return picture.width > 0 && picture.height > 0 &&
           picture.data.size() >= Picture::bytesFor(picture.format, picture.width, picture.height);
}

// I420 halves both sides for chroma, so an odd side loses one pixel: 1281 gives 1280, and 101
// gives 128.
int evenAtLeast128(int side) { return std::max(128, side - side % 2); }

}  // namespace

VideoEncoder::VideoEncoder(EncoderContextFactory& factory, int threads)
    : factory_(factory), threads_(workerThreads(threads)) {}

std::string VideoEncoder::cacheKey(VideoCodec codec, int width, int height) {
    return std::string(videoCodecName(codec)) + "-" + std::to_string(width) + "x" + std::to_string(height);
}

int VideoEncoder::workerThreads(int threads) {
    if (threads > 0) return std::min(threads, 4);
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the cores this process may run on, which can be fewer than the machine has. A count
    // of 0 from the fallback still gives one thread.
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                                  : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, 4);
}

VideoEncoder::Rate VideoEncoder::rateFor(const StreamInputs& in, int width, int height) {
    Rate rate;
    // The order matters: the bit rate depends on the effective frame rate, and the limit on the
    // bit rate.
    rate.fps = effectiveTargetFPS(in, in.baseFPS);
    rate.bitRate = computeTargetBitrate(in, width, height, rate.fps);
    rate.limit = dataRateLimitBytesPerSecond(in.tier, rate.bitRate);
    return rate;
}

std::expected<void, VideoEncoderError> VideoEncoder::activateEncoder(int width, int height, bool forceH264,
                                                                      const StreamInputs& in) {
    const Rate rate = rateFor(in, width, height);
    const VideoCodec wanted = chooseVideoCodec(in, forceH264);
    if (const auto hit = cache_.find(cacheKey(wanted, width, height)); hit != cache_.end()) {
        current_ = hit->second.get();
        activeWidth_ = width;
        activeHeight_ = height;
        activeCodec_ = wanted;
        requestedCodec_ = wanted;
        // What it opened with, until it takes the rate below.
        activeBitRate_ = hit->second->settings().bitRate;
        activeFPS_ = hit->second->settings().fps;
        applyRateProperties(in);
        return {};
    }
    EncoderSettings settings{wanted, width, height, rate.fps, rate.bitRate, rate.limit, threads_};
    int status = 0;
    std::unique_ptr<EncoderContext> context = factory_.create(settings, status);
    if (!context && wanted != VideoCodec::h264) {
        settings.codec = VideoCodec::h264;
        context = factory_.create(settings, status);
    }
    // On failure the previous encoder, if there is one, stays current with its size and rates, as
    // nothing has been changed yet.
    if (!context) return std::unexpected(VideoEncoderError{status});
    current_ = context.get();
    // Stored under the codec that was really made. After a fallback from HEVC the key is the H.264
    // one, so the next request for HEVC at this size misses the cache and tries the factory again.
    cache_[cacheKey(settings.codec, width, height)] = std::move(context);
    activeWidth_ = width;
    activeHeight_ = height;
    activeCodec_ = settings.codec;
    requestedCodec_ = wanted;
    activeBitRate_ = rate.bitRate;
    activeFPS_ = rate.fps;
    // The 60 s limit counts from a keyframe this encoder has put out, so none is overdue until its
    // first one.
    lastKeyframeMicros_.reset();
    return {};
}

void VideoEncoder::applyRateProperties(const StreamInputs& in) {
    if (!current_ || activeWidth_ <= 0 || activeHeight_ <= 0) return;
    const Rate rate = rateFor(in, activeWidth_, activeHeight_);
    // In place: only a new size or codec builds a new encoder (and sends a keyframe). An encoder
    // that refuses the values goes on at its old rate.
    if (current_->reconfigureRate(rate.bitRate, rate.limit, rate.fps)) {
        activeBitRate_ = rate.bitRate;
        activeFPS_ = rate.fps;
    }
}

// `current_` is cleared before the cache that owns its target. `firstOfStream_` is left alone,
// since recovery inside a stream does not start a new one.
void VideoEncoder::dropEncoders() {
    current_ = nullptr;
    cache_.clear();
    activeWidth_ = 0;
    activeHeight_ = 0;
    activeBitRate_ = 0;
    activeFPS_ = 0;
    lastKeyframeMicros_.reset();
}

void VideoEncoder::invalidateAllEncoders() {
    dropEncoders();
    firstOfStream_ = true;
}

std::vector<std::string> VideoEncoder::cacheKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, context] : cache_) keys.push_back(key);
    return keys;
}

// The picture as the current encoder takes it: I420 of its size, scaled and converted when needed.
const Picture* VideoEncoder::prepare(const Picture& picture) {
    if (!holdsWholePicture(picture)) return nullptr;
    const int width = activeWidth_, height = activeHeight_;
    if (picture.format == PixelFormat::bgra) {
        if (!converter_.convert(picture.data.data(), picture.width, picture.height, picture.width * 4,
                                PixelFormat::i420, width, height, scratch_))
            return nullptr;
        return &scratch_;
    }
    // An I420 picture of the right size is passed through uncopied; otherwise the result is
    // `scratch_`, which the next scaled or converted picture overwrites.
    if (picture.width == width && picture.height == height) return &picture;
    scratch_.format = PixelFormat::i420;
    scratch_.width = width;
    scratch_.height = height;
    scratch_.data.resize(Picture::bytesFor(PixelFormat::i420, width, height));
    const std::uint8_t* in = picture.data.data();
    std::uint8_t* out = scratch_.data.data();
    if (libyuv::I420Scale(in + picture.planeOffset(0), picture.stride(0), in + picture.planeOffset(1),
                          picture.stride(1), in + picture.planeOffset(2), picture.stride(2), picture.width,
                          picture.height, out + scratch_.planeOffset(0), scratch_.stride(0),
                          out + scratch_.planeOffset(1), scratch_.stride(1), out + scratch_.planeOffset(2),
                          scratch_.stride(2), width, height, libyuv::kFilterBox) != 0)
        return nullptr;
    return &scratch_;
}

// 1: a unit went out; 0: none came of the picture; negative: the encoder refused it.
int VideoEncoder::submit(const Picture& picture, bool forceKeyframe) {
    const Picture* input = prepare(picture);
    if (!input) return 0;
    const std::int64_t micros = pictureMicros(picture);
    // With the last keyframe at 5,000,000 µs, a picture at 65,000,000 µs or later is overdue.
    const bool overdue = lastKeyframeMicros_ && micros - *lastKeyframeMicros_ >= maxKeyframeIntervalMicros;
    EncodedPacket packet;
    const int status = current_->encode(*input, micros, forceKeyframe || overdue, packet);
    if (status < 0) return status;
    if (packet.data.empty()) return 0;
    const VideoCodec codec = current_->settings().codec;
    AnnexBOutput unit = annexBOutputUnit(codec, packet.data);
    // Taken from the unit itself, not from the request, so a keyframe the encoder chose on its own
    // also restarts the interval.
    if (unit.keyframe) lastKeyframeMicros_ = micros;
    firstOfStream_ = false;
    if (onEncodedFrame_) {
        onEncodedFrame_(EncodedFrame{codec, unit.keyframe, windowID_, static_cast<std::uint64_t>(micros),
                                     advertisedWidth_, advertisedHeight_, std::move(unit.bytes)});
    }
    return 1;
}

bool VideoEncoder::encode(const Picture& picture, bool forceKeyframe, const StreamInputs& in) {
    if (!current_) return false;
    const int status = submit(picture, forceKeyframe);
    // A picture that gave no unit is not a refusal and leaves the encoders as they are.
    if (status >= 0) return status > 0;
    // Refused: a new H.264 encoder of the picture's own size gets it once more.
    const bool wasFirst = firstOfStream_;
    dropEncoders();
    if (!activateEncoder(evenAtLeast128(picture.width), evenAtLeast128(picture.height), true, in))
        return false;
    // If nothing has gone out yet, the new encoder is asked for a keyframe even when the caller
    // did not want one.
    const int retry = submit(picture, forceKeyframe || wasFirst);
    // A second refusal leaves no encoder current, so later calls return false until the next
    // activation.
    if (retry < 0) dropEncoders();
    return retry > 0;
}

}  // namespace quorvi::app
