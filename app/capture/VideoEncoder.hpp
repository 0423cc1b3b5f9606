// The capture engine's encoder: chooses the codec, makes, caches, tunes and drops encoders, turns
// each picture into one output unit, and recovers from a refused picture. Synchronous on the
// capture queue: one picture in, its unit out through `onEncodedFrame` before `encode` returns.
#pragma once

#include "app/capture/EncodedFrame.hpp"
#include "app/capture/EncoderContext.hpp"
#include "app/capture/StreamInputs.hpp"
#include "app/platform/Picture.hpp"
#include "app/platform/PictureConverter.hpp"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app {

// Why no encoder could be made: the domain "QuorviEncoder" and the encoder's status.
struct VideoEncoderError {
    static constexpr const char* domain = "QuorviEncoder";
    int code = 0;
};

class VideoEncoder {
public:
    // A keyframe is forced at the latest this long after the last one.
    static constexpr std::int64_t maxKeyframeIntervalMicros = 60'000'000;

    // `threads`: the encoders' worker threads (0: as many as cores, at most 4). The factory
    // outlives the encoder.
    VideoEncoder(EncoderContextFactory& factory, int threads = 0);
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // The "h264-WxH" / "hevc-WxH" key of an encoder.
    static std::string cacheKey(VideoCodec codec, int width, int height);
    // The worker threads for `threads` asked (0: the machine's cores), 1 to 4.
    static int workerThreads(int threads);

    void setOnEncodedFrame(std::function<void(EncodedFrame)> sink) { onEncodedFrame_ = std::move(sink); }
    // Header fields of every unit.
    void setTargetWindowID(std::uint32_t id) { windowID_ = id; }
    void setAdvertisedSize(int width, int height) {
        advertisedWidth_ = width;
        advertisedHeight_ = height;
    }

    // Makes an encoder of `width` x `height` current for the stream `in` describes (at the
    // effective rate of its base frame rate): the cached one of that codec and size, or a new one;
    // when the wanted codec cannot be made, H.264. Fails when H.264 cannot be made either.
    std::expected<void, VideoEncoderError> activateEncoder(int width, int height, bool forceH264, const StreamInputs& in);
    // Applies the rate `in` gives the current encoder's size (frame rate, bit rate, data-rate
    // limit) to the running encoder, in place: no new encoder, no keyframe.
    void applyRateProperties(const StreamInputs& in);
    // Encodes `picture` (I420 or BGRA, any size: scaled to the encoder's). A refused picture drops
    // every encoder and is submitted once more to a new H.264 encoder of its own size. False when
    // no unit came of it.
    bool encode(const platform::Picture& picture, bool forceKeyframe, const StreamInputs& in);
    // Drops every encoder: none is current until the next activation.
    void invalidateAllEncoders();

    bool hasEncoder() const { return current_ != nullptr; }
    int activeWidth() const { return activeWidth_; }
    int activeHeight() const { return activeHeight_; }
    bool activeUsingHEVC() const { return activeCodec_ == VideoCodec::hevc; }
    // The bit rate (bit/s) and frame rate the current encoder runs at (0 without one).
    std::int64_t activeBitRate() const { return activeBitRate_; }
    std::int64_t activeFPS() const { return activeFPS_; }
    // The codec the current encoder was asked for: H.264 stands in for an HEVC that cannot be made.
    VideoCodec requestedCodec() const { return requestedCodec_; }
    std::vector<std::string> cacheKeys() const;
    EncoderContext* activeContext() const { return current_; }

private:
    struct Rate {
        std::int64_t fps;
        std::int64_t bitRate;
        std::int64_t limit;
    };
    static Rate rateFor(const StreamInputs& in, int width, int height);
    void dropEncoders();
    const platform::Picture* prepare(const platform::Picture& picture);
    int submit(const platform::Picture& picture, bool forceKeyframe);

    EncoderContextFactory& factory_;
    int threads_;
    std::map<std::string, std::unique_ptr<EncoderContext>> cache_;
    EncoderContext* current_ = nullptr;
    int activeWidth_ = 0;
    int activeHeight_ = 0;
    VideoCodec activeCodec_ = VideoCodec::h264;
    VideoCodec requestedCodec_ = VideoCodec::h264;
    std::int64_t activeBitRate_ = 0;
    std::int64_t activeFPS_ = 0;
    std::function<void(EncodedFrame)> onEncodedFrame_;
    std::uint32_t windowID_ = 0;
    int advertisedWidth_ = 0;
    int advertisedHeight_ = 0;
    // No picture has gone out since the encoders were last dropped from outside.
    bool firstOfStream_ = true;
    std::optional<std::int64_t> lastKeyframeMicros_;
    platform::PictureConverter converter_;
    platform::Picture scratch_;
};

}  // namespace quorvi::app
