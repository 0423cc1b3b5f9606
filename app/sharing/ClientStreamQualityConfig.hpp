// The limits a host's client asks its streams to keep; the zero value (mode auto, no caps, no
// codec wish) means no limits.
#pragma once

#include "app/capture/StreamQualityMode.hpp"

#include <cstdint>

namespace quorvi::app {

struct ClientStreamQualityConfig {
    StreamQualityMode mode = StreamQualityMode::auto_;
    std::uint32_t maxLongEdge = 0;
    std::uint32_t maxFPS = 0;
    std::uint32_t maxBitrateKbps = 0;
    bool preferHEVC = false;
    bool hevcUnsupported = false;

    bool operator==(const ClientStreamQualityConfig&) const = default;
};

}  // namespace quorvi::app
