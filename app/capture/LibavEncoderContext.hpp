// An encoder of libavcodec: libx264 for H.264 (High), libx265 for HEVC (Main), set up for screen
// streaming at one frame of latency: zero-latency tuning, no B-frames, slice threads (x264) or one
// frame thread (x265), no scene cuts, forced keyframes as IDR, parameter sets repeated before every
// keyframe, BT.709 / sRGB / full-range VUI, time base 1/1,000,000.
#pragma once

#include "app/capture/EncoderContext.hpp"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace quorvi::app {

// The rate-control fields as the codec context holds them.
struct LibavRateReadback {
    std::int64_t bitRate = 0;
    std::int64_t maxRate = 0;
    std::int64_t bufferSize = 0;
};

class LibavEncoderContext final : public EncoderContext {
public:
    ~LibavEncoderContext() override;
    LibavEncoderContext(const LibavEncoderContext&) = delete;
    LibavEncoderContext& operator=(const LibavEncoderContext&) = delete;

    // Opens the encoder; none with `status` (an AVERROR) when libavcodec lacks it or refuses.
    static std::unique_ptr<LibavEncoderContext> open(const EncoderSettings& settings, int& status);

    // The x264 preset for a picture of `pixels`: veryfast up to 1280 x 800, superfast up to
    // 1680 x 1050, ultrafast above.
    static const char* x264PresetFor(std::int64_t pixels);

    const EncoderSettings& settings() const override { return settings_; }
    bool reconfigureRate(std::int64_t bitRate, std::int64_t limitBytesPerSecond, std::int64_t fps) override;
    int encode(const platform::Picture& i420, std::int64_t ptsMicros, bool forceKeyframe, EncodedPacket& out) override;

    LibavRateReadback rateReadback() const;

private:
    explicit LibavEncoderContext(const EncoderSettings& settings) : settings_(settings) {}

    EncoderSettings settings_;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    // The encoder needs strictly rising time stamps; capture times may repeat.
    std::int64_t lastPts_ = -1;
};

class LibavEncoderFactory final : public EncoderContextFactory {
public:
    std::unique_ptr<EncoderContext> create(const EncoderSettings& settings, int& status) override;
};

}  // namespace quorvi::app
