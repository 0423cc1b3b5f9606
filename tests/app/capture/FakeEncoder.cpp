/*
 * Makes encoder contexts that compress nothing and answer with fixed bytes, so tests can check
 * what surrounds an encoder. The factory holds the script and the record, and its contexts write
 * to it through a reference, so it must outlive them. The count of refusals is shared by all
 * contexts, while each context decides for itself which unit is its first.
 */
#include "tests/app/capture/FakeEncoder.hpp"

namespace quorvi::app::testing {

namespace {

class FakeEncoderContext final : public EncoderContext {
public:
    FakeEncoderContext(FakeEncoderFactory& factory, const EncoderSettings& settings)
        : factory_(factory), settings_(settings) {}
    const EncoderSettings& settings() const override { return settings_; }
    // The new rates apply in place: nothing is added to the factory's created list, and a context
    // past its first unit does not go back to a keyframe.
    bool reconfigureRate(std::int64_t bitRate, std::int64_t limit, std::int64_t fps) override {
        settings_.bitRate = bitRate;
        settings_.limitBytesPerSecond = limit;
        settings_.fps = fps;
        return true;
    }
    int encode(const platform::Picture& i420, std::int64_t pts, bool forceKeyframe, EncodedPacket& out) override {
        factory_.calls.push_back({settings_, i420.width, i420.height, forceKeyframe, pts,
                                  i420.data.empty() ? -1 : i420.data[0]});
        // The call is recorded before it is refused, so refused pictures count in calls too. A
        // refusal leaves first_ set, and the next accepted picture is still a keyframe.
        if (factory_.refusals > 0) {
            --factory_.refusals;
            return -12;
        }
        const bool key = forceKeyframe || first_;
        first_ = false;
        const bool h264 = settings_.codec == VideoCodec::h264;
        if (key && h264) out.data = {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0, 0, 1, 0x65, 0xCC};
        if (key && !h264)
            out.data = {0, 0, 0, 1, 0x40, 1, 0xA0, 0, 0, 0, 1, 0x42, 1, 0xA1, 0, 0, 0, 1, 0x44, 1, 0xA2, 0, 0, 1, 0x26, 1, 0xA3};
        if (!key) out.data = h264 ? std::vector<std::uint8_t>{0, 0, 1, 0x41, 0xDD} : std::vector<std::uint8_t>{0, 0, 1, 0x02, 1, 0xDD};
        out.keyFlag = key;
        return 0;
    }

private:
    FakeEncoderFactory& factory_;
    EncoderSettings settings_;
    bool first_ = true;
};

}  // namespace

std::unique_ptr<EncoderContext> FakeEncoderFactory::create(const EncoderSettings& settings, int& status) {
    if (missing.contains(settings.codec)) {
        status = -1;
        return nullptr;
    }
    created.push_back(settings);
    status = 0;
    return std::make_unique<FakeEncoderContext>(*this, settings);
}

}  // namespace quorvi::app::testing
