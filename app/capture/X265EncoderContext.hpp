// An HEVC encoder of libx265, driven directly (libavcodec's wrapper cannot change a running x265's
// rate): Main profile, set up for screen streaming at one frame of latency like the H.264 one —
// ultrafast preset, zero-latency tuning, no B-frames, one frame thread, no scene cuts, forced
// keyframes as IDR, VPS/SPS/PPS repeated before every keyframe, BT.709 / sRGB / full-range VUI.
// Its Annex-B output is what libavcodec's libx265 wrapper wrote: every NAL unit of the picture, in
// order, after its start code.
//
// Rate, data-rate limit and frame rate change in place: x265 3.5 accepts a new bit rate, VBV or
// quality factor through x265_encoder_reconfig but its rate control goes on as before, so the
// rate control is ForcedQpRateControl, which forces each picture's quantiser.
#pragma once

#include "app/capture/EncoderContext.hpp"
#include "app/capture/ForcedQpRateControl.hpp"

#include <string>

struct x265_encoder;
struct x265_param;
struct x265_picture;

namespace quorvi::app {

class X265EncoderContext final : public EncoderContext {
public:
    ~X265EncoderContext() override;
    X265EncoderContext(const X265EncoderContext&) = delete;
    X265EncoderContext& operator=(const X265EncoderContext&) = delete;

    // Opens the encoder; none with `status` (negative) when x265 refuses the settings.
    static std::unique_ptr<X265EncoderContext> open(const EncoderSettings& settings, int& status);

    const EncoderSettings& settings() const override { return settings_; }
    bool reconfigureRate(std::int64_t bitRate, std::int64_t limitBytesPerSecond, std::int64_t fps) override;
    int encode(const platform::Picture& i420, std::int64_t ptsMicros, bool forceKeyframe, EncodedPacket& out) override;

    const ForcedQpRateControl& rateControl() const { return rateControl_; }

private:
    explicit X265EncoderContext(const EncoderSettings& settings);

    EncoderSettings settings_;
    ForcedQpRateControl rateControl_;
    std::string pools_;
    x265_param* param_ = nullptr;
    x265_encoder* encoder_ = nullptr;
    x265_picture* picture_ = nullptr;
    x265_picture* output_ = nullptr;
    std::int64_t lastPts_ = -1;
    bool first_ = true;
};

}  // namespace quorvi::app
