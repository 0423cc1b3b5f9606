/*
 * Turns the state of one stream into encoder settings, with no state of its own: the same inputs
 * give the same answer. Size, frame rate and bit rate are each worked out in layers: the link tier
 * gives a starting value, the client's mode adjusts it, and the client's own limits come after
 * that. The order matters, because a later layer can undo an earlier one. The bit rate depends on
 * the encode size and frame rate, so a caller needs those two first.
 */
#include "app/capture/StreamInputs.hpp"

#include <algorithm>
#include <cmath>

namespace quorvi::app {

namespace {

using Tier = StreamNetworkTier;
using Mode = StreamQualityMode;

// Rounded to the nearest integer (halves away from zero), at least 2, then down to even.
int evenSide(double side) {
    // 1066.67 rounds to 1067 and ends as 1066. The limit of 1.0e9 keeps the last cast within the
    // range of int.
    const double rounded = std::max(2.0, std::round(side));
    const auto whole = static_cast<std::int64_t>(std::min(rounded, 1.0e9));
    return static_cast<int>(whole - whole % 2);
}

// The cap on the encoded picture's longer side, before the mode and the client's cap.
double longEdgeCap(const StreamInputs& in) {
    const std::int64_t rtt = in.rttMs;
    const int c = in.congestion;
    // With dynamic resolution off, round trip and congestion play no part here, though
    // modeLongEdgeCap still lowers the cap for congestion in `auto_`.
    if (!in.dynamicResolution) return in.tier == Tier::wan_relay ? 2560 : 3840;
    switch (in.tier) {
        case Tier::lan: return 3200;
        case Tier::wan_direct:
            // The harsher test comes first, so a round trip of 150 ms at level 1 gives 1280, not
            // 1600.
            if (rtt >= 140 || c >= 2) return 1280;
            if (c == 1 || rtt >= 65) return 1600;
            return 2560;
        case Tier::wan_relay:
            if (rtt >= 260 || c >= 2) return 1280;
            if (c == 1 || rtt >= 160) return 1600;
            return 1920;
    }
    return 3200;
}

// Adjusts the tier's cap `m` for the mode. `high` can raise it: a relay at level 2 comes in with
// 1280 and leaves with 2560. `low` ignores `m` altogether.
double modeLongEdgeCap(const StreamInputs& in, double m) {
    switch (in.request.mode) {
        case Mode::auto_:
            if (in.congestion >= 2) return std::min(m, 1280.0);
            if (in.congestion == 1) return std::min(m, 1600.0);
            return m;
        case Mode::high: return std::max(m, in.tier == Tier::lan ? 3200.0 : 2560.0);
        case Mode::balanced: return std::min(m, 1920.0);
        case Mode::smooth: return std::min(m, 1280.0);
        case Mode::low: return 960;
    }
    return m;
}

// The tier's base rate B.
std::int64_t tierBaseBitrate(Tier tier, double pixels, double k) {
    switch (tier) {
        case Tier::lan:
            // The floor is applied after `k`, so it can win over the clamp: a small picture at 20
            // fps gives 6.0e6 x 0.5 = 3,000,000 and is lifted to 4,000,000.
            return std::max<std::int64_t>(static_cast<std::int64_t>(std::clamp(pixels * 4.2, 6.0e6, 16.0e6) * k), 4'000'000);
        case Tier::wan_direct:
            return std::max<std::int64_t>(static_cast<std::int64_t>(std::clamp(pixels * 2.1, 2.4e6, 6.5e6) * k), 1'800'000);
        // `k` is left out, so on a relay the base rate does not change with the frame rate.
        case Tier::wan_relay: return static_cast<std::int64_t>(std::clamp(pixels * 2.1, 1.2e6, 4.9e6));
    }
    return 4'000'000;
}

// A mode's own rate v: its floor when v falls below it, else the least of B, v and its ceiling.
std::int64_t modeRate(double v, std::int64_t base, std::int64_t floor, std::int64_t ceiling) {
    // For `balanced` at 1280 x 720 and 30 fps, v is 921,600 x 1.85 x 0.625 = 1,065,600, so the
    // floor of 1,200,000 is returned.
    if (v < static_cast<double>(floor)) return floor;
    return std::min({base, static_cast<std::int64_t>(v), ceiling});
}

}  // namespace

// Level 3 weighs only on the bit rate; the size and frame rate rules treat it like level 2.
int maxCongestionLevel(StreamNetworkTier tier) { return tier == Tier::wan_relay ? 3 : 2; }

// The tier sets the range, then the mode and the client can only lower the result. A base of 45 on
// a direct link at 100 ms becomes 30, and `low` takes it to 24.
std::int64_t effectiveTargetFPS(const StreamInputs& in, std::int64_t b) {
    const std::int64_t rtt = in.rttMs;
    const int c = in.congestion;
    std::int64_t f = b;
    switch (in.tier) {
        case Tier::lan: f = std::clamp<std::int64_t>(b, 20, 60); break;
        case Tier::wan_direct:
            f = std::max<std::int64_t>(std::min<std::int64_t>(b, rtt >= 95 || c >= 1 ? 30 : 45), 20);
            break;
        case Tier::wan_relay: {
            const std::int64_t cap = rtt >= 250 || c >= 2 ? 18 : c == 1 || rtt >= 160 ? 20 : 24;
            f = std::min<std::int64_t>(std::max<std::int64_t>(b, 15), cap);
            break;
        }
    }
    switch (in.request.mode) {
        case Mode::auto_:
            if (c >= 2) f = std::min<std::int64_t>(f, 24);
            break;
        case Mode::high: break;
        case Mode::balanced: f = std::min<std::int64_t>(f, 45); break;
        case Mode::smooth: f = std::min<std::int64_t>(f, 30); break;
        case Mode::low: f = std::min<std::int64_t>(f, 24); break;
    }
    // Zero or less means no client limit. A limit under 15 counts as 15, which may still go below
    // the tier's minimum of 20.
    if (in.request.maxFPS > 0) f = std::min(f, std::max<std::int64_t>(in.request.maxFPS, 15));
    return f;
}

EncodeSize effectiveEncodeDimensions(const StreamInputs& in, double width, double height) {
    // A scale below 1 is taken as 1, so the picture is not shrunk by it.
    const double scale = in.captureScaleFactor >= 1 ? in.captureScaleFactor : 1.0;
    const double pw = std::max(2.0, width * scale);
    const double ph = std::max(2.0, height * scale);
    // Popovers skip the caps of tier, mode and client and keep their full pixel size.
    if (in.isPopover) return ensureMinimumEncodeDimensions(evenSide(pw), evenSide(ph), true);
    double m = modeLongEdgeCap(in, longEdgeCap(in));
    if (in.request.maxLongEdge > 0) m = std::min(m, static_cast<double>(std::max<std::int64_t>(in.request.maxLongEdge, 640)));
    const double longer = std::max(pw, ph);
    // Pictures are only scaled down, both sides by one factor. 1728 x 1117 points at scale 2 are
    // 3456 x 2234 pixels; under a cap of 3200 they become 3200 x 2068.
    const double factor = longer > m ? m / longer : 1.0;
    return ensureMinimumEncodeDimensions(evenSide(pw * factor), evenSide(ph * factor), false);
}

EncodeSize ensureMinimumEncodeDimensions(int width, int height, bool isPopover) {
    const auto even = [](int side) { return side < 2 ? 2 : side - side % 2; };
    EncodeSize size{even(width), even(height)};
    if (isPopover && (size.width < 128 || size.height < 128)) {
        // The larger factor brings the shorter side up to 128 and keeps the shape: 100 x 40 needs
        // 3.2 and becomes 320 x 128.
        const double factor = std::max(128.0 / size.width, 128.0 / size.height);
        const auto up = [factor](int side) {
            const auto scaled = static_cast<int>(std::ceil(side * factor));
            return std::max(128, scaled - scaled % 2);
        };
        size = {up(size.width), up(size.height)};
    }
    return size;
}

std::int64_t computeTargetBitrate(const StreamInputs& in, int width, int height, std::int64_t fps) {
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    // `k` runs from 0.5 at 20 fps or less to 1.0 at 60 or more, so the rate falls more slowly than
    // the frame rate: 30 fps gives 0.625.
    const double k = static_cast<double>(std::clamp<std::int64_t>(fps, 20, 60)) / 60.0 * 0.75 + 0.25;
    const std::int64_t base = tierBaseBitrate(in.tier, pixels, k);
    std::int64_t rate = base;
    switch (in.request.mode) {
        case Mode::auto_:
            if (in.tier == Tier::wan_relay) {
                if (in.rttMs >= 260) rate = 900'000;
                else if (in.rttMs >= 180) rate = std::min<std::int64_t>(base, 1'800'000);
                else if (in.rttMs >= 120) rate = std::min<std::int64_t>(base, 3'000'000);
            } else if (in.rttMs >= 160) {
                rate = std::min<std::int64_t>(base, 1'800'000);
            }
            break;
        case Mode::high: {
            const double v = k * pixels * (in.tier == Tier::lan ? 4.2 : 2.3);
            const std::int64_t ceiling = in.tier == Tier::lan ? 16'000'000 : in.tier == Tier::wan_direct ? 10'000'000 : 4'900'000;
            rate = std::min(std::max(base, static_cast<std::int64_t>(v)), ceiling);
            break;
        }
        case Mode::balanced: rate = modeRate(pixels * 1.85 * k, base, 1'200'000, 3'600'000); break;
        case Mode::smooth: rate = modeRate(pixels * 1.25 * k, base, 750'000, 1'750'000); break;
        case Mode::low: rate = modeRate(pixels * 0.9 * k, base, 450'000, 920'000); break;
    }
    // Each level takes its share of the uncongested rate; the cuts do not multiply from level to
    // level.
    if (in.congestion == 1) rate = static_cast<std::int64_t>(static_cast<double>(rate) * 0.78);
    else if (in.congestion == 2) rate = static_cast<std::int64_t>(static_cast<double>(rate) * 0.58);
    else if (in.congestion >= 3) rate = static_cast<std::int64_t>(static_cast<double>(rate) * 0.42);
    // Outside a relay a leftover ramp cap has no effect.
    if (in.tier == Tier::wan_relay && in.relayRampCapBps) rate = std::min(rate, *in.relayRampCapBps);
    if (in.request.maxBitrateKbps > 0) {
        // Limited before the multiplication so that a huge request cannot overflow 64 bits.
        const std::int64_t cap = std::min<std::int64_t>(in.request.maxBitrateKbps, std::int64_t{1} << 40) * 1000;
        rate = std::min(rate, std::max<std::int64_t>(cap, 350'000));
    }
    // The floor comes last and can override the cuts above: 450,000 on a relay at level 3 would be
    // 189,000 and is raised to 280,000.
    return std::max<std::int64_t>(rate, in.tier == Tier::wan_relay ? 280'000 : 350'000);
}

std::int64_t dataRateLimitBytesPerSecond(StreamNetworkTier tier, std::int64_t bps) {
    // In whole numbers: bps / 8 x 1.15 is bps x 115 / 800 (1.6: x 160 / 800).
    const std::int64_t hundredths = tier == Tier::wan_relay ? 115 : 160;
    // The limit of 2^50 keeps the product within 64 bits. On a relay 1,800,000 bit/s gives 258,750
    // bytes.
    return std::max<std::int64_t>(std::min<std::int64_t>(bps, std::int64_t{1} << 50) * hundredths / 800, 50'000);
}

VideoCodec chooseVideoCodec(const StreamInputs& in, bool forceH264) {
    const Mode mode = in.request.mode;
    // Tested first, so a client's wish for HEVC does not reach a popover.
    if (forceH264 || in.request.hevcUnsupported || in.isPopover) return VideoCodec::h264;
    if (in.tier == Tier::lan && !in.request.preferHEVC && mode != Mode::smooth && mode != Mode::low)
        return VideoCodec::h264;
    return VideoCodec::hevc;
}

int rttBand(std::int64_t rttMs) { return rttMs >= 140 ? 2 : rttMs >= 65 ? 1 : 0; }

}  // namespace quorvi::app
