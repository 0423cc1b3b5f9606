// What shapes one host stream (link, client request, base frame rate, congestion, relay ramp) and
// the pure functions that turn it into the stream's frame rate, encode size, bit rate, data-rate
// limit and codec. Divisions and conversions truncate unless rounding is named.
#pragma once

#include "app/capture/ClientStreamQualityConfig.hpp"
#include "app/capture/StreamNetworkTier.hpp"
#include "app/capture/VideoCodec.hpp"

#include <cstdint>
#include <optional>

namespace quorvi::app {

struct StreamInputs {
    StreamNetworkTier tier = StreamNetworkTier::lan;
    std::int64_t rttMs = 0;
    ClientStreamQualityConfig request;
    // The frame rate the host's sharing settings ask for.
    std::int64_t baseFPS = 45;
    bool dynamicResolution = true;
    // Congestion level C: 0 to 2, or to 3 on a relay.
    int congestion = 0;
    // The relay slow start's current cap in bit/s, while it runs.
    std::optional<std::int64_t> relayRampCapBps;
    // Pixels per point of the captured window.
    double captureScaleFactor = 1.0;
    bool isPopover = false;

    bool operator==(const StreamInputs&) const = default;
};

// A picture size in pixels.
struct EncodeSize {
    int width = 0;
    int height = 0;
    bool operator==(const EncodeSize&) const = default;
};

// The highest congestion level of a tier: 3 on a relay, 2 elsewhere.
int maxCongestionLevel(StreamNetworkTier tier);

// The frame rate to stream at, from the base frame rate `baseFPS`.
std::int64_t effectiveTargetFPS(const StreamInputs& in, std::int64_t baseFPS);

// The size to encode a window of `width` x `height` points at.
EncodeSize effectiveEncodeDimensions(const StreamInputs& in, double width, double height);

// Even sides of at least 2; a popover below 128 on a side is scaled up to at least 128 on both.
EncodeSize ensureMinimumEncodeDimensions(int width, int height, bool isPopover);

// The target average bit rate in bit/s of a `width` x `height` stream at `fps`.
std::int64_t computeTargetBitrate(const StreamInputs& in, int width, int height, std::int64_t fps);

// The encoder's byte budget for one second at `bps`: 1.15 x bps/8 on a relay, 1.6 x elsewhere,
// at least 50000.
std::int64_t dataRateLimitBytesPerSecond(StreamNetworkTier tier, std::int64_t bps);

// H.264 when forced, when the client cannot decode HEVC, for popovers, and on the LAN unless the
// client prefers HEVC or asks for `smooth` or `low`; HEVC otherwise.
VideoCodec chooseVideoCodec(const StreamInputs& in, bool forceH264);

// The round-trip band a time falls in (0-64, 65-139, 140 ms and above); a new time re-tunes a
// stream only when it moves to another band.
int rttBand(std::int64_t rttMs);

}  // namespace quorvi::app
