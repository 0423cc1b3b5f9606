// libavcodec's and libx265's encoders as the engine gets them, with a record of what they did:
// how many were opened, every packet's key flag beside what its output unit says, and each rate
// change a running encoder took (with H.264's own VBV settings after it).
#pragma once

#include "app/capture/AnnexBOutput.hpp"
#include "app/capture/LibavEncoderContext.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace quorvi::app::testing {

class RecordingEncoderFactory final : public EncoderContextFactory {
public:
    struct Packet {
        bool keyFlag;
        bool idrInside;
    };
    struct Retune {
        std::int64_t bitRate, limit, fps;
        std::optional<LibavRateReadback> h264;
    };
    int opened = 0;
    std::vector<Packet> packets;
    std::vector<Retune> retunes;

    std::unique_ptr<EncoderContext> create(const EncoderSettings& settings, int& status) override {
        auto real = real_.create(settings, status);
        if (!real) return nullptr;
        ++opened;
        return std::make_unique<Recording>(*this, std::move(real));
    }

private:
    class Recording final : public EncoderContext {
    public:
        Recording(RecordingEncoderFactory& owner, std::unique_ptr<EncoderContext> real)
            : owner_(owner), real_(std::move(real)) {}
        const EncoderSettings& settings() const override { return real_->settings(); }
        bool reconfigureRate(std::int64_t bitRate, std::int64_t limit, std::int64_t fps) override {
            const EncoderSettings before = real_->settings();
            const bool taken = real_->reconfigureRate(bitRate, limit, fps);
            if (taken && (before.bitRate != bitRate || before.limitBytesPerSecond != limit || before.fps != fps)) {
                std::optional<LibavRateReadback> h264;
                if (auto* libav = dynamic_cast<LibavEncoderContext*>(real_.get())) h264 = libav->rateReadback();
                owner_.retunes.push_back({bitRate, limit, fps, h264});
            }
            return taken;
        }
        int encode(const platform::Picture& i420, std::int64_t pts, bool force, EncodedPacket& out) override {
            const int status = real_->encode(i420, pts, force, out);
            if (status == 0 && !out.data.empty())
                owner_.packets.push_back({out.keyFlag, annexBOutputUnit(settings().codec, out.data).keyframe});
            return status;
        }

    private:
        RecordingEncoderFactory& owner_;
        std::unique_ptr<EncoderContext> real_;
    };
    LibavEncoderFactory real_;
};

}  // namespace quorvi::app::testing
