// The host's chunks to packets: resampling, framing, silence, the backlog bound, stamps and bit
// rates, over a recording encoder (what reached it, frame by frame) and over libavcodec's own.
#include "app/client/audio/AacDecoder.hpp"
#include "app/sidechannels/audio/HostAudioEncoder.hpp"
#include "app/sidechannels/audio/LibavAacEncoder.hpp"
#include "tests/app/audio/AudioTestSupport.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

namespace quorvi::app {
namespace {

using test::LogRecorder;
using test::ManualClock;

// Keeps every frame it is given; answers each with a packet naming the frame (no delay), and takes
// a new rate in place unless told to refuse.
struct RecordingEncoders final : AacEncoderFactory {
    // Writes into its owner rather than into itself, so the recorded frames survive when the host
    // replaces one encoder with another.
    struct Encoder final : AacEncoder {
        RecordingEncoders& owner;
        explicit Encoder(RecordingEncoders& o) : owner(o) {}
        bool encode(const float* left, const float* right, std::vector<std::uint8_t>& packet) override {
            // Reads exactly kFrameSamples from each channel, so the host must hand over whole
            // frames.
            owner.left.insert(owner.left.end(), left, left + kFrameSamples);
            owner.right.insert(owner.right.end(), right, right + kFrameSamples);
            // Four bytes that repeat the frame number, cut to eight bits.
            packet.assign(4, static_cast<std::uint8_t>(owner.frames++));
            return true;
        }
        bool setBitRate(std::int64_t rate) override {
            // The request is noted even when it is refused. Returning false tells the host that
            // this encoder keeps its old rate.
            owner.rateChanges.push_back(rate);
            return !owner.refuseRateChange;
        }
    };
    std::unique_ptr<AacEncoder> create(std::int64_t rate, std::string&) override {
        // One entry per encoder opened, which lets tests tell a reopening from a change in place.
        opened.push_back(rate);
        return std::make_unique<Encoder>(*this);
    }
    std::vector<float> left, right;
    int frames = 0;
    std::vector<std::int64_t> opened;
    std::vector<std::int64_t> rateChanges;
    bool refuseRateChange = false;
};

struct Rig {
    RecordingEncoders encoders;
    ManualClock clock;
    LogRecorder log;
    HostAudioEncoder encoder{encoders, clock, log.sink()};
    std::vector<EncodedAudioPacket> packets;
    Rig() {
        // The callback holds the address of this rig, so a rig must stay where it was built.
        encoder.setOnPacket([this](EncodedAudioPacket p) { packets.push_back(std::move(p)); });
    }
    // Both channels get the same samples, so tests using this need to look at the left one only.
    void feed(const std::vector<float>& samples, double rate) { encoder.consume(samples, samples, rate); }
    // The samples that reached the encoder and those still waiting, in order.
    const std::vector<float>& produced() const { return encoders.left; }
};

// Hands `left`/`right` over in chunks of `size`, as a capture does.
void feedInChunks(HostAudioEncoder& encoder, const std::vector<float>& left, const std::vector<float>& right,
                  double rate, std::size_t size = 4096) {
    for (std::size_t at = 0; at < left.size(); at += size) {
        // The last chunk is shorter when `size` does not divide the length.
        const std::size_t n = std::min(size, left.size() - at);
        encoder.consume({left.data() + at, n}, {right.data() + at, n}, rate);
    }
}

std::vector<float> ramp(std::size_t count, float scale = 1e-4F) {
    std::vector<float> out(count);
    // No two samples are alike, so a lost or shifted sample shows up in a comparison. Starting at
    // 0.01 keeps the first frame from counting as silence.
    for (std::size_t i = 0; i < count; ++i) out[i] = 0.01F + static_cast<float>(i) * scale;
    return out;
}

TEST(HostAudioEncoderResampling, RatesAtOrNearFortyEightKilohertzAndBelowOneKilohertzPassThrough) {
    for (double rate : {48000.0, 48001.0, 47999.0, 1000.0, 8.0}) {
        Rig rig;
        const auto input = ramp(3000);
        rig.feed(input, rate);
        // 3000 samples are two frames of 1024 with 952 left waiting. The samples must arrive
        // unchanged, which interpolating would not leave them.
        ASSERT_EQ(rig.produced().size(), 2048U) << rate;
        EXPECT_TRUE(std::equal(rig.produced().begin(), rig.produced().end(), input.begin())) << rate;
        EXPECT_EQ(rig.encoder.pendingSamples(), 3000U - 2048U) << rate;
    }
}

TEST(HostAudioEncoderResampling, FortyFourPointOneKilohertzGivesFourHundredEightyPerFourHundredFortyOne) {
    Rig rig;
    const auto input = test::sine(1000, 44100, 44100);
    feedInChunks(rig.encoder, input, input, 44100, 4410);
    // Whole frames reach the encoder and the rest waits, so only the sum shows the resampler's
    // yield: 44100 × 480 / 441 is 48000. The tolerance of one allows for the sample at the edge.
    const std::size_t total = rig.produced().size() + rig.encoder.pendingSamples();
    EXPECT_NEAR(static_cast<double>(total), 48000.0, 1.0);
    // Linear interpolation of a 1 kHz sine keeps it one: its level stays where it was.
    EXPECT_NEAR(test::goertzelDb(rig.produced(), 1000, 48000), 20 * std::log10(0.5), 0.5);
}

TEST(HostAudioEncoderResampling, AnyChunkingGivesTheSamplesOfOneChunk) {
    // One chunk below the backlog bound.
    const auto input = test::sine(440, 44100, 14000, 0.7);
    Rig whole;
    // 14000 samples become about 15238 at 48 kHz, under the limit of 16384, so nothing is cut and
    // the result can serve as the reference.
    whole.feed(input, 44100);
    std::mt19937 random(5);
    for (int round = 0; round < 3; ++round) {
        Rig pieces;
        std::size_t at = 0;
        while (at < input.size()) {
            // Random sizes put the chunk borders at arbitrary points between output samples, so
            // the resampler has to carry its position and last sample from chunk to chunk.
            const std::size_t size =
                std::min<std::size_t>(std::uniform_int_distribution<std::size_t>(1, 4096)(random), input.size() - at);
            pieces.feed({input.begin() + static_cast<std::ptrdiff_t>(at),
                         input.begin() + static_cast<std::ptrdiff_t>(at + size)},
                        44100);
            at += size;
        }
        ASSERT_EQ(pieces.produced().size(), whole.produced().size());
        for (std::size_t i = 0; i < whole.produced().size(); ++i) {
            // Not compared for equality, since the position may round differently depending on
            // where the chunks were split.
            ASSERT_NEAR(pieces.produced()[i], whole.produced()[i], 1e-5F) << i;
        }
    }
    // One-sample chunks too.
    Rig single;
    // 8820 samples become about 9600, which is enough for the eight full frames compared below.
    for (std::size_t i = 0; i < 8820; ++i) single.feed({input[i]}, 44100);
    ASSERT_GE(single.produced().size(), 8192U);
    for (std::size_t i = 0; i < 8192; ++i) ASSERT_NEAR(single.produced()[i], whole.produced()[i], 1e-5F) << i;
}

TEST(HostAudioEncoderFraming, UnequalOrEmptyChunksAreIgnored) {
    Rig rig;
    rig.encoder.consume({}, {}, 48000);
    // An empty chunk must not even open an encoder.
    EXPECT_FALSE(rig.encoder.hasEncoder());
    const auto a = ramp(2048);
    const auto b = ramp(2047);
    // One sample short on the right. The whole chunk is dropped, since keeping either side would
    // leave the channels out of step.
    rig.encoder.consume(a, b, 48000);
    EXPECT_EQ(rig.encoders.frames, 0);
    EXPECT_EQ(rig.encoder.pendingSamples(), 0U);
}

TEST(HostAudioEncoderFraming, SilenceSendsEightFramesThenNothingWhileTheClockRuns) {
    Rig rig;
    const std::vector<float> quiet(1024, 1.0e-5F);
    // A level of 1e-5 counts as silence. Twelve such frames go in and eight are sent.
    for (int i = 0; i < 12; ++i) rig.feed(quiet, 48000);
    ASSERT_EQ(rig.packets.size(), 8U);
    const auto loud = ramp(1024);
    rig.feed(loud, 48000);
    ASSERT_EQ(rig.packets.size(), 9U);
    // Twelve frames lie before the loud one, including the four that were not sent: 12 × 64000 / 3
    // is 256000, so its stamp is 7256000.
    const std::uint64_t start = 7'000'000;
    // The loud frame is the thirteenth of the encoder's life.
    EXPECT_EQ(rig.packets.back().timestampUS, start + 12ULL * 64000 / 3);
    // It reset the streak: eight more silent frames are sent again.
    for (int i = 0; i < 9; ++i) rig.feed(quiet, 48000);
    // Nine packets so far plus eight. The ninth silent frame is held back again.
    EXPECT_EQ(rig.packets.size(), 17U);
}

TEST(HostAudioEncoderFraming, AChunkPastTheBacklogLimitKeepsTheNewestFourThousandNinetySix) {
    Rig rig;
    const auto input = ramp(20000, 1e-5F);
    rig.feed(input, 48000);
    // 20000 exceeds the limit of 16384, so the oldest 15904 samples go. The 4096 kept are exactly
    // four frames, which leaves nothing waiting.
    ASSERT_EQ(rig.produced().size(), 4096U);
    EXPECT_TRUE(std::equal(rig.produced().begin(), rig.produced().end(), input.end() - 4096));
    EXPECT_EQ(rig.encoder.pendingSamples(), 0U);
    // At the limit nothing is cut.
    Rig edge;
    edge.feed(ramp(16384, 1e-5F), 48000);
    EXPECT_EQ(edge.produced().size(), 16384U);
}

TEST(HostAudioEncoderStamps, FrameKCarriesStartPlusKTimesSixtyFourThousandThirdsAlsoAfterARestart) {
    Rig rig;
    const auto tone = test::sine(440, 48000, 1024 * 5);
    rig.feed(tone, 48000);
    // The tone is five whole frames, so nothing is pending here and the second half gives five
    // more packets. Their stamps go on from k = 5.
    rig.encoder.resetCapture();
    rig.feed(tone, 48000);
    ASSERT_EQ(rig.packets.size(), 10U);
    for (std::uint64_t k = 0; k < rig.packets.size(); ++k) {
        const auto& p = rig.packets[k];
        // Multiplying before dividing keeps the rounding from adding up: the offsets are 0, 21333,
        // 42666 and 64000. Adding a rounded 21333 each time would lose a microsecond every three
        // frames.
        EXPECT_EQ(p.timestampUS, 7'000'000 + k * 64000 / 3) << k;
        EXPECT_EQ(p.codec, 3);
        EXPECT_EQ(p.flags, 0);
        EXPECT_EQ(p.channels, 2);
        EXPECT_EQ(p.sampleRate, 48000U);
    }
    EXPECT_EQ(rig.packets[1].timestampUS - rig.packets[0].timestampUS, 21333U);
    EXPECT_EQ(rig.packets[2].timestampUS - rig.packets[1].timestampUS, 21333U);
    EXPECT_EQ(rig.packets[3].timestampUS - rig.packets[2].timestampUS, 21334U);
}

TEST(HostAudioEncoderStamps, ARestartForgetsResamplerHistoryAndPendingSamples) {
    Rig rig;
    // About 1632 samples at 48 kHz: one frame is encoded and some 600 samples wait, along with the
    // resampler's position.
    rig.feed(ramp(1500), 44100);
    rig.encoder.resetCapture();
    EXPECT_EQ(rig.encoder.pendingSamples(), 0U);
    Rig fresh;
    const auto next = ramp(3000, 2e-4F);
    rig.feed(next, 44100);
    fresh.feed(next, 44100);
    // The first 1024 samples are the frame from before the restart. What follows must equal the
    // output of a rig that never saw it, exactly, since both start from the same state.
    const std::vector<float> after(rig.produced().begin() + 1024, rig.produced().end());
    EXPECT_EQ(after, std::vector<float>(fresh.produced().begin(), fresh.produced().begin() + after.size()));
}

TEST(HostAudioEncoderBitRate, TiersGiveTheirRatesFromTheNextFrameAndTheSameTierDoesNothing) {
    Rig rig;
    rig.encoder.setNetworkTier(StreamNetworkTier::wan_direct);
    // With no encoder open yet the tier is just remembered, and ensureReady() opens one at the
    // matching rate.
    EXPECT_TRUE(rig.encoders.opened.empty());
    ASSERT_TRUE(rig.encoder.ensureReady());
    EXPECT_EQ(rig.encoders.opened, std::vector<std::int64_t>{96000});
    rig.encoder.setNetworkTier(StreamNetworkTier::wan_relay);
    rig.encoder.setNetworkTier(StreamNetworkTier::wan_relay);
    rig.encoder.setNetworkTier(StreamNetworkTier::lan);
    // The repeated relay tier leaves no second 64000, and both changes are made on the one encoder
    // that was opened.
    EXPECT_EQ(rig.encoders.rateChanges, (std::vector<std::int64_t>{64000, 128000}));
    EXPECT_EQ(rig.encoder.activeBitRate(), 128000);
    EXPECT_EQ(rig.encoders.opened.size(), 1U);
}

TEST(HostAudioEncoderBitRate, AnEncoderThatKeepsItsRateIsReopenedAtTheNewOneAndTheClockGoesOn) {
    Rig rig;
    rig.encoders.refuseRateChange = true;
    const auto tone = test::sine(440, 48000, 1024 * 2);
    rig.feed(tone, 48000);
    rig.encoder.setNetworkTier(StreamNetworkTier::wan_relay);
    // The tier change itself reopens the encoder, before another frame is fed. 128000 is the rate
    // used when no tier was set.
    EXPECT_EQ(rig.encoders.opened, (std::vector<std::int64_t>{128000, 64000}));
    rig.feed(tone, 48000);
    ASSERT_EQ(rig.packets.size(), 4U);
    // The first frame of the new encoder is the third overall: 2 × 64000 / 3 rounds down to 42666.
    EXPECT_EQ(rig.packets[2].timestampUS, 7'000'000 + 2ULL * 64000 / 3);
}

// libavcodec's encoder itself.

struct LibavRig {
    LibavAacEncoderFactory factory;
    ManualClock clock;
    LogRecorder log;
    HostAudioEncoder encoder{factory, clock, log.sink()};
    std::vector<EncodedAudioPacket> packets;
    // The codec name can be replaced so that a test can ask for an encoder that does not exist.
    explicit LibavRig(std::string codec = "aac") : factory(std::move(codec)) {
        encoder.setOnPacket([this](EncodedAudioPacket p) { packets.push_back(std::move(p)); });
    }
    // Starting from an index lets a test measure the packets sent after a certain point by
    // themselves.
    std::size_t bytesFrom(std::size_t first) const {
        std::size_t total = 0;
        for (std::size_t i = first; i < packets.size(); ++i) total += packets[i].data.size();
        return total;
    }
};

TEST(HostAudioEncoderLibav, TheFirstFrameYieldsNoPacketAndEachLaterOneAPacket) {
    LibavRig rig;
    const auto tone = test::sine(440, 48000, 1024 * 4);
    rig.encoder.consume({tone.data(), 1024}, {tone.data(), 1024}, 48000);
    EXPECT_TRUE(rig.packets.empty());
    rig.encoder.consume({tone.data() + 1024, 3072}, {tone.data() + 1024, 3072}, 48000);
    ASSERT_EQ(rig.packets.size(), 3U);
    // Stamped by the call that gave them.
    EXPECT_EQ(rig.packets[0].timestampUS, 7'000'000 + 64000 / 3);
}

TEST(HostAudioEncoderLibav, PacketsDecodeBackToTheSine) {
    LibavRig rig;
    const auto left = test::sine(440, 48000, 48000, 0.5);
    const auto right = left;
    feedInChunks(rig.encoder, left, right, 48000);
    ASSERT_GT(rig.packets.size(), 40U);
    auto decoder = AacDecoder::create(48000, 2);
    ASSERT_NE(decoder, nullptr);
    std::vector<float> decodedLeft, decodedRight;
    for (const auto& p : rig.packets) {
        const auto pcm = decoder->decode(p.data, 1024);
        // The decoder returns left and right interleaved. Testing i + 1 also copes with an empty
        // result.
        for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
            decodedLeft.push_back(pcm[i]);
            decodedRight.push_back(pcm[i + 1]);
        }
    }
    // Past the priming the decoded stream is the input, late by the codec's delay (found as the
    // best alignment).
    const std::size_t skip = 4096;
    // The comparison reads 8192 samples from `skip` on, so at least that many must have been
    // decoded.
    ASSERT_GT(decodedLeft.size(), skip + 8192);
    double best = -1;
    double signal = 0, noise = 1;
    // The longest delay tried is below `skip`, so the index i - delay stays at 1024 or more and
    // cannot run off the front of the input.
    for (std::size_t delay = 0; delay <= 3072; ++delay) {
        double s = 0, e = 0;
        for (std::size_t i = skip; i < skip + 8192; ++i) {
            const double expected = left[i - delay];
            s += expected * expected;
            e += (decodedLeft[i] - expected) * (decodedLeft[i] - expected);
        }
        // A negative `best` means no delay has been tried yet. Signal and noise are taken from the
        // same alignment, so their ratio describes the best fit.
        if (best < 0 || e < best) {
            best = e;
            signal = s;
            noise = e;
        }
    }
    // At 20 dB the error carries at most a hundredth of the signal's power.
    EXPECT_GE(10 * std::log10(signal / noise), 20.0);
    const std::vector<float> tail(decodedRight.begin() + skip, decodedRight.end());
    // The search compared the left channel only, so the right one is checked by its level.
    EXPECT_NEAR(test::goertzelDb(tail, 440, 48000), 20 * std::log10(0.5), 1.0);
}

TEST(HostAudioEncoderLibav, TheRateChangesInPlaceAndRelayAveragesSixtyFourKilobits) {
    LibavRig rig;
    std::mt19937 random(1);
    // Noise is hard to compress, so the packet sizes follow the bit rate instead of shrinking to
    // what a pure tone needs.
    std::normal_distribution<float> noise(0, 0.05F);
    // `offset` keeps the tone's phase running from one chunk to the next, and the generator is
    // shared, so the noise does not repeat.
    auto chunk = [&](std::size_t count, std::size_t offset) {
        auto samples = test::sine(440, 48000, count, 0.3, offset);
        for (auto& s : samples) s += noise(random);
        return samples;
    };
    const auto lan = chunk(48000 * 2, 0);
    feedInChunks(rig.encoder, lan, lan, 48000);
    const std::size_t lanPackets = rig.packets.size();
    // Bits divided by seconds, where each packet stands for 1024 / 48000 s. The first packet is
    // left out of both the bytes and the count.
    const double lanRate = double(rig.bytesFrom(1)) * 8 / (double(lanPackets - 1) * 1024 / 48000);
    rig.encoder.setNetworkTier(StreamNetworkTier::wan_relay);
    for (int second = 0; second < 5; ++second) {
        const auto relay = chunk(48000, 48000 * std::size_t(2 + second));
        // 960 does not divide 1024, so frames are put together across chunk borders.
        feedInChunks(rig.encoder, relay, relay, 48000, 960);
    }
    // In place: no second encoder, so no second priming frame lost.
    EXPECT_EQ(rig.packets.size(), 48000U * 7 / 1024 - 1);
    const std::size_t relayPackets = rig.packets.size() - lanPackets;
    const double relayRate = double(rig.bytesFrom(lanPackets)) * 8 / (double(relayPackets) * 1024 / 48000);
    // An average over five seconds, since single packets vary in size. Anything from 48000 to
    // 80000 passes.
    EXPECT_NEAR(relayRate, 64000, 16000);
    EXPECT_GT(lanRate, relayRate * 1.5);
}

TEST(HostAudioEncoderLibav, NoEncoderLogsOneErrorPerAttemptAndSendsNothing) {
    LibavRig rig("no_such_aac_encoder");
    const auto tone = test::sine(440, 48000, 2048);
    // The chunk holds two frames, yet a failed open is reported once per call: two calls give two
    // errors, and the log holds no other line.
    rig.encoder.consume(tone, tone, 48000);
    rig.encoder.consume(tone, tone, 48000);
    EXPECT_TRUE(rig.packets.empty());
    EXPECT_FALSE(rig.encoder.hasEncoder());
    EXPECT_EQ(rig.log.count(QuorviLogLevel::error, "failed to initialize 48kHz stereo AAC-LC encoder"), 2);
    EXPECT_EQ(rig.log.lines().size(), 2U);
}

}  // namespace
}  // namespace quorvi::app
