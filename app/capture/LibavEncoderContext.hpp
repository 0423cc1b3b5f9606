// The H.264 encoder: libx264 through libavcodec (High), set up for screen streaming at one frame
// of latency: zero-latency tuning, no B-frames, slice threads, no scene cuts, forced keyframes as
// IDR, parameter sets repeated before every keyframe, BT.709 / sRGB / full-range VUI, time base
// 1/1,000,000.
//
// Its rate control is x264's VBV at the data-rate limit (1.6 or 1.15 times the average) with one
// second of the limit as its buffer, over constant quality steered towards the average bit rate
// (QualitySteering): x264 changes the VBV and the quality of a running encoder, but not its
// average bit rate unless the VBV's rate equals it. Rate, limit and frame rate all change in
// place.
#pragma once

#include "app/capture/EncoderContext.hpp"
#include "app/capture/QualitySteering.hpp"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace quorvi::app {

// The rate-control fields as the codec context holds them, and the quality it runs at.
struct LibavRateReadback {
    std::int64_t bitRate = 0;
    std::int64_t maxRate = 0;
    std::int64_t bufferSize = 0;
    double crf = 0;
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
    explicit LibavEncoderContext(const EncoderSettings& settings);
    void writeRate(std::int64_t bitRate, std::int64_t limit, std::int64_t fps);

    EncoderSettings settings_;
    // The frame rate x264 was opened with and budgets for.
    std::int64_t openedFps_ = 30;
    QualitySteering steering_;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    // The encoder needs strictly rising time stamps; capture times may repeat.
    std::int64_t lastPts_ = -1;
};

// The software encoders: H.264 from libx264 through libavcodec, HEVC from libx265 directly.
class LibavEncoderFactory final : public EncoderContextFactory {
public:
    std::unique_ptr<EncoderContext> create(const EncoderSettings& settings, int& status) override;
};

}  // namespace quorvi::app
