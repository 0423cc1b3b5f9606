#include "app/capture/X265EncoderContext.hpp"

#include <x265.h>

#include "app/capture/QualitySteering.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace quorvi::app {

namespace {

// The quantiser at one bit per pixel and frame (where the rate control starts, by the stream's
// bits per pixel, at most at the coarsest start: a sparse budget is mostly spent on pictures much
// simpler than a busy one, and a blurred first keyframe stays on screen), and the range it keeps
// to: 20 is all but lossless to the eye (finer would only spend the limit on still pictures), 51
// is HEVC's coarsest.
constexpr double quantiserAtOneBitPerPixel = 33;
constexpr int coarsestStartQuantiser = 40;
constexpr int finestQuantiser = 20;
constexpr int coarsestQuantiser = 51;

// HEVC NAL unit types 16 to 21: the IRAP slices.
bool isKeySlice(std::uint32_t type) { return type >= 16 && type <= 21; }

int firstQuantiser(const EncoderSettings& settings) {
    const double start = startingQuantiser(quantiserAtOneBitPerPixel, settings.bitRate, settings.fps > 0 ? settings.fps : 30,
                                           static_cast<std::int64_t>(settings.width) * settings.height);
    return static_cast<int>(std::lround(std::clamp<double>(start, finestQuantiser, coarsestStartQuantiser)));
}

}  // namespace

X265EncoderContext::X265EncoderContext(const EncoderSettings& settings)
    : settings_(settings), rateControl_(firstQuantiser(settings), finestQuantiser, coarsestQuantiser) {}

std::unique_ptr<X265EncoderContext> X265EncoderContext::open(const EncoderSettings& settings, int& status) {
    std::unique_ptr<X265EncoderContext> encoder(new X265EncoderContext(settings));
    x265_param* p = encoder->param_ = x265_param_alloc();
    encoder->picture_ = x265_picture_alloc();
    encoder->output_ = x265_picture_alloc();
    if (!p || !encoder->picture_ || !encoder->output_) {
        status = -ENOMEM;
        return nullptr;
    }
    if (x265_param_default_preset(p, "ultrafast", "zerolatency") < 0) {
        status = -EINVAL;
        return nullptr;
    }
    const std::int64_t fps = settings.fps > 0 ? settings.fps : 30;
    encoder->settings_.fps = fps;
    encoder->rateControl_.setRate(settings.bitRate, settings.limitBytesPerSecond, fps);
    const int threads = settings.threads > 0 ? settings.threads : 1;
    p->logLevel = X265_LOG_ERROR;
    p->sourceWidth = settings.width;
    p->sourceHeight = settings.height;
    p->internalCsp = X265_CSP_I420;
    p->fpsNum = static_cast<std::uint32_t>(fps);
    p->fpsDenom = 1;
    p->keyframeMax = static_cast<int>(fps * 60);
    p->bframes = 0;
    p->bRepeatHeaders = 1;
    p->bAnnexB = 1;
    // One frame thread: with more x265 holds pictures back.
    p->frameNumThreads = 1;
    p->scenecutThreshold = 0;
    p->bEnablePsnr = 0;
    p->bEnableSsim = 0;
    p->rc.rateControlMode = X265_RC_CQP;
    p->rc.qp = firstQuantiser(settings);
    p->vui.bEnableVideoSignalTypePresentFlag = 1;
    p->vui.videoFormat = 5;  // unspecified
    p->vui.bEnableVideoFullRangeFlag = 1;
    p->vui.bEnableColorDescriptionPresentFlag = 1;
    p->vui.colorPrimaries = 1;            // BT.709
    p->vui.transferCharacteristics = 13;  // sRGB (IEC 61966-2-1)
    p->vui.matrixCoeffs = 1;              // BT.709
    // One pool of `threads` workers; x265 keeps the pointer, so the string lives with the encoder.
    encoder->pools_ = std::to_string(threads);
    p->numaPools = encoder->pools_.c_str();
    if (x265_param_apply_profile(p, "main") != 0) {
        status = -EINVAL;
        return nullptr;
    }
    encoder->encoder_ = x265_encoder_open(p);
    if (!encoder->encoder_) {
        status = -EINVAL;
        return nullptr;
    }
    x265_picture_init(p, encoder->picture_);
    status = 0;
    return encoder;
}

X265EncoderContext::~X265EncoderContext() {
    if (encoder_) x265_encoder_close(encoder_);
    if (picture_) x265_picture_free(picture_);
    if (output_) x265_picture_free(output_);
    if (param_) x265_param_free(param_);
}

bool X265EncoderContext::reconfigureRate(std::int64_t bitRate, std::int64_t limitBytesPerSecond, std::int64_t fps) {
    if (fps <= 0 || bitRate <= 0 || limitBytesPerSecond <= 0) return false;
    rateControl_.setRate(bitRate, limitBytesPerSecond, fps);
    settings_.bitRate = bitRate;
    settings_.limitBytesPerSecond = limitBytesPerSecond;
    settings_.fps = fps;
    return true;
}

int X265EncoderContext::encode(const platform::Picture& i420, std::int64_t ptsMicros, bool forceKeyframe,
                               EncodedPacket& out) {
    out.data.clear();
    out.keyFlag = false;
    if (!fitsEncoder(i420, settings_)) return -EINVAL;
    // x265 copies the picture into its own before x265_encoder_encode returns.
    for (int plane = 0; plane < 3; ++plane) {
        picture_->planes[plane] = const_cast<std::uint8_t*>(i420.data.data()) + i420.planeOffset(plane);
        picture_->stride[plane] = i420.stride(plane);
    }
    picture_->bitDepth = 8;
    picture_->colorSpace = X265_CSP_I420;
    lastPts_ = ptsMicros > lastPts_ ? ptsMicros : lastPts_ + 1;
    picture_->pts = lastPts_;
    picture_->sliceType = forceKeyframe ? X265_TYPE_IDR : X265_TYPE_AUTO;
    // x265 takes the quantiser plus one (0 would leave it to its own rate control).
    picture_->forceqp = rateControl_.quantiserFor(forceKeyframe || first_) + 1;
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    const int result = x265_encoder_encode(encoder_, &nals, &count, picture_, output_);
    if (result < 0) return -EINVAL;
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) total += nals[i].sizeBytes;
    out.data.reserve(total);
    for (std::uint32_t i = 0; i < count; ++i) {
        out.data.insert(out.data.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
        out.keyFlag = out.keyFlag || isKeySlice(nals[i].type);
    }
    if (!out.data.empty()) {
        first_ = false;
        rateControl_.onUnit(out.data.size(), out.keyFlag);
    }
    return 0;
}

}  // namespace quorvi::app
