// One open encoder of one codec and size, behind an interface: libavcodec's in the application, a
// scripted one in tests of what the video encoder does around it.
#pragma once

#include "app/capture/VideoCodec.hpp"
#include "app/platform/Picture.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvi::app {

// What an encoder is built with and tuned to.
struct EncoderSettings {
    VideoCodec codec = VideoCodec::h264;
    int width = 0;
    int height = 0;
    // The frame rate the rate control budgets for (at opening also the keyframe interval: fps x 60
    // frames).
    std::int64_t fps = 30;
    // Average bit rate in bit/s.
    std::int64_t bitRate = 0;
    // The data-rate limit: bytes in any one second.
    std::int64_t limitBytesPerSecond = 0;
    // Worker threads.
    int threads = 1;
};

// An I420 picture of the encoder's own size, with all its bytes: the only kind an encoder takes.
inline bool fitsEncoder(const platform::Picture& p, const EncoderSettings& settings) {
    return p.format == platform::PixelFormat::i420 && p.width == settings.width && p.height == settings.height &&
           p.data.size() >= platform::Picture::bytesFor(platform::PixelFormat::i420, p.width, p.height);
}

// One compressed picture as the encoder wrote it (Annex-B).
struct EncodedPacket {
    std::vector<std::uint8_t> data;
    bool keyFlag = false;
};

class EncoderContext {
public:
    virtual ~EncoderContext() = default;
    virtual const EncoderSettings& settings() const = 0;
    // Changes the rate of the running encoder in place, from its next picture on, without a
    // keyframe or new parameter sets: false when it refused the values (it goes on at its old
    // ones).
    virtual bool reconfigureRate(std::int64_t bitRate, std::int64_t limitBytesPerSecond, std::int64_t fps) = 0;
    // Encodes one I420 picture of the encoder's size at `ptsMicros`. 0 with the packet (empty when
    // the encoder gave none for it), or a negative status when the encoder refused the picture.
    virtual int encode(const platform::Picture& i420, std::int64_t ptsMicros, bool forceKeyframe, EncodedPacket& out) = 0;
};

class EncoderContextFactory {
public:
    virtual ~EncoderContextFactory() = default;
    // A new encoder, or none with `status` set (negative) when the codec is missing or refuses
    // the settings.
    virtual std::unique_ptr<EncoderContext> create(const EncoderSettings& settings, int& status) = 0;
};

}  // namespace quorvi::app
