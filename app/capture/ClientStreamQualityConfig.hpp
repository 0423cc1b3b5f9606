// A client's complete quality request for the host's streams: the mode and its caps.
#pragma once

#include "app/bridge/models/ControlEventMessage.hpp"
#include "app/capture/StreamNetworkTier.hpp"
#include "app/capture/StreamQualityMode.hpp"

#include <cstdint>

namespace quorvi::app {

struct ClientStreamQualityConfig {
    StreamQualityMode mode = StreamQualityMode::auto_;
    // Cap on the encoded picture's longer side in pixels; 0 or less: none; 1 to 639 act as 640.
    std::int64_t maxLongEdge = 0;
    // Frame-rate cap; 0 or less: none; below 15 acts as 15.
    std::int64_t maxFPS = 0;
    // Bit-rate cap in kbit/s; 0 or less: none; below 350 acts as 350.
    std::int64_t maxBitrateKbps = 0;
    // The client wants HEVC on the LAN too.
    bool preferHEVC = false;
    // The client cannot decode HEVC: every encoder of the stream is H.264.
    bool hevcUnsupported = false;

    bool operator==(const ClientStreamQualityConfig&) const = default;
};

// The request a "stream_quality" event carries: missing numbers are 0, a mode without a case is
// `auto`, and HEVC is preferred only when the client does not also say it cannot decode it.
inline ClientStreamQualityConfig clientStreamQualityFromEvent(const ControlEventMessage& event) {
    ClientStreamQualityConfig config;
    config.mode = streamQualityModeFromRaw(event.quality_mode.value_or(0)).value_or(StreamQualityMode::auto_);
    config.maxLongEdge = event.max_long_edge.value_or(0);
    config.maxFPS = event.max_fps.value_or(0);
    config.maxBitrateKbps = event.max_bitrate_kbps.value_or(0);
    config.hevcUnsupported = event.hevc_unsupported.value_or(false);
    config.preferHEVC = event.prefer_hevc.value_or(false) && !config.hevcUnsupported;
    return config;
}

// The tier a "link_quality" event's link mode names; a missing or unknown mode is `lan`.
inline StreamNetworkTier streamNetworkTierFromEvent(const ControlEventMessage& event) {
    if (!event.link_mode) return StreamNetworkTier::lan;
    return streamNetworkTierFromRaw(*event.link_mode).value_or(StreamNetworkTier::lan);
}

// The event's round-trip time in milliseconds; missing is 0.
inline std::uint32_t linkRttFromEvent(const ControlEventMessage& event) { return event.rtt_ms.value_or(0); }

}  // namespace quorvi::app
