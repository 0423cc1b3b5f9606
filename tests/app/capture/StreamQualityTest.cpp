// The quality request a client sends and the values it is built from.
#include "app/capture/ClientStreamQualityConfig.hpp"

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

TEST(StreamQualityMode, RawValuesRoundTripAndOthersHaveNoCase) {
    for (std::uint32_t raw = 0; raw <= 4; ++raw) {
        const auto mode = streamQualityModeFromRaw(raw);
        // The fatal form is needed because the next lines dereference the optional.
        ASSERT_TRUE(mode.has_value()) << raw;
        EXPECT_EQ(streamQualityModeRaw(*mode), raw);
        EXPECT_EQ(streamQualityModeRaw(allStreamQualityModes[raw]), raw) << "all cases in raw-value order";
    }
    EXPECT_FALSE(streamQualityModeFromRaw(5));
    EXPECT_FALSE(streamQualityModeFromRaw(7));
    // Read as unsigned, -1 would be a huge value, so it has to be refused before any narrowing.
    EXPECT_FALSE(streamQualityModeFromRaw(-1));
    // This is 2 to the power 32. Cut to 32 bits it would be 0 and pass for auto, so the range
    // check must see the full width.
    EXPECT_FALSE(streamQualityModeFromRaw(0x1'0000'0000LL));
}

TEST(StreamQualityMode, LocalisationKeysFollowTheModeName) {
    // The order must match allStreamQualityModes, and there must be one name for each mode,
    // because the loop below takes its bound from that array and not from this one.
    const char* names[] = {"auto", "high", "balanced", "smooth", "low"};
    for (std::size_t i = 0; i < allStreamQualityModes.size(); ++i) {
        EXPECT_EQ(streamQualityModeTitleKey(allStreamQualityModes[i]), std::string("quality.") + names[i]);
        EXPECT_EQ(streamQualityModeDetailKey(allStreamQualityModes[i]), std::string("quality.") + names[i] + ".detail");
    }
}

// The optionals stand for event fields that may be absent; the want members are plain because a
// built config has a value for each.
struct EventCase {
    const char* name;
    std::optional<std::uint32_t> mode;
    std::optional<bool> prefer;
    std::optional<bool> unsupported;
    StreamQualityMode wantMode;
    bool wantPrefer;
    bool wantUnsupported;
};

TEST(ClientStreamQualityConfig, BuiltFromTheStreamQualityEvent) {
    // An unknown mode is treated like a missing one and becomes auto. When a client both prefers
    // HEVC and reports it unsupported, the preference is dropped, so a config built here does not
    // carry both flags.
    const EventCase cases[] = {
        {"mode 7", 7, {}, {}, StreamQualityMode::auto_, false, false},
        {"mode missing", {}, {}, {}, StreamQualityMode::auto_, false, false},
        {"mode 3", 3, {}, {}, StreamQualityMode::smooth, false, false},
        {"prefer only", 1, true, {}, StreamQualityMode::high, true, false},
        {"prefer and unsupported", 0, true, true, StreamQualityMode::auto_, false, true},
        {"unsupported only", 4, false, true, StreamQualityMode::low, false, true},
    };
    for (const EventCase& c : cases) {
        ControlEventMessage event;
        event.type = "stream_quality";
        event.quality_mode = c.mode;
        event.prefer_hevc = c.prefer;
        event.hevc_unsupported = c.unsupported;
        const ClientStreamQualityConfig config = clientStreamQualityFromEvent(event);
        EXPECT_EQ(config.mode, c.wantMode) << c.name;
        EXPECT_EQ(config.preferHEVC, c.wantPrefer) << c.name;
        EXPECT_EQ(config.hevcUnsupported, c.wantUnsupported) << c.name;
        // The event sets no caps, and an absent cap reads as 0.
        EXPECT_EQ(config.maxLongEdge, 0) << c.name;
        EXPECT_EQ(config.maxFPS, 0) << c.name;
        EXPECT_EQ(config.maxBitrateKbps, 0) << c.name;
    }
}

TEST(ClientStreamQualityConfig, CapsComeFromTheEventWholeUnsignedRange) {
    // 4294967295 is the largest unsigned 32-bit value. A signed 32-bit field would turn it into
    // -1, so the config has to hold caps in a wider type. Going through the JSON decoder checks
    // that the value survives there as well.
    const auto event = decodeControlEvent(
        R"({"type":"stream_quality","quality_mode":2,"max_long_edge":4294967295,"max_fps":30,"max_bitrate_kbps":900})");
    // Stops the test before an empty result is dereferenced.
    ASSERT_TRUE(event);
    const ClientStreamQualityConfig config = clientStreamQualityFromEvent(*event);
    EXPECT_EQ(config.mode, StreamQualityMode::balanced);
    EXPECT_EQ(config.maxLongEdge, 4294967295LL);
    EXPECT_EQ(config.maxFPS, 30);
    EXPECT_EQ(config.maxBitrateKbps, 900);
}

TEST(ClientStreamQualityConfig, EqualOnlyWhenEveryFieldIs) {
    const ClientStreamQualityConfig base{StreamQualityMode::high, 1280, 30, 2000, false, false};
    EXPECT_EQ(base, base);
    ClientStreamQualityConfig other = base;
    other.preferHEVC = true;
    EXPECT_NE(base, other);
    // Going back to base keeps the difference to a single field. Without it the next check could
    // pass on the earlier change alone.
    other = base;
    other.hevcUnsupported = true;
    EXPECT_NE(base, other);
    other = base;
    other.maxBitrateKbps = 2001;
    EXPECT_NE(base, other);
}

// Names match exactly and by case, so both "wan" and "WAN_RELAY" fall back to the LAN, as does an
// event with no mode.
TEST(StreamNetworkTier, LinkQualityEventWithUnknownOrMissingModeIsLan) {
    struct Case {
        std::optional<std::string> mode;
        StreamNetworkTier want;
    } cases[] = {{"lan", StreamNetworkTier::lan},
                 {"wan_direct", StreamNetworkTier::wan_direct},
                 {"wan_relay", StreamNetworkTier::wan_relay},
                 {"wan", StreamNetworkTier::lan},
                 {"WAN_RELAY", StreamNetworkTier::lan},
                 {std::nullopt, StreamNetworkTier::lan}};
    for (const Case& c : cases) {
        ControlEventMessage event;
        event.type = "link_quality";
        event.link_mode = c.mode;
        EXPECT_EQ(streamNetworkTierFromEvent(event), c.want) << c.mode.value_or("(missing)");
        if (c.mode) {
            const auto tier = streamNetworkTierFromRaw(*c.mode);
            // The fallback to the LAN belongs to the event function. The raw lookup may return
            // nothing, so the way back to text is checked just for names that have a tier.
            if (tier) {
                EXPECT_EQ(streamNetworkTierRaw(*tier), *c.mode);
            }
        }
    }
    ControlEventMessage event;
    // A missing rtt reads as 0, which rttBand puts in its lowest band.
    EXPECT_EQ(linkRttFromEvent(event), 0u);
    event.rtt_ms = 83;
    EXPECT_EQ(linkRttFromEvent(event), 83u);
}

}  // namespace
}  // namespace quorvi::app
