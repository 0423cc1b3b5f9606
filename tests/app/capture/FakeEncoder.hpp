// A scripted encoder for what the video encoder does around its encoders: it records what it is
// given, refuses pictures on request, and writes tiny Annex-B units of the right NAL types.
#pragma once

#include "app/capture/EncoderContext.hpp"

#include <set>
#include <vector>

namespace quorvi::app::testing {

struct FakeEncodeCall {
    EncoderSettings settings;
    int width = 0;
    int height = 0;
    bool forceKeyframe = false;
    std::int64_t pts = 0;
    int firstLuma = 0;
};

class FakeEncoderFactory final : public EncoderContextFactory {
public:
    std::unique_ptr<EncoderContext> create(const EncoderSettings& settings, int& status) override;

    // Codecs that cannot be made.
    std::set<VideoCodec> missing;
    // Pictures to refuse, from the next on.
    int refusals = 0;
    std::vector<EncoderSettings> created;
    std::vector<FakeEncodeCall> calls;
};

}  // namespace quorvi::app::testing
