// The client's player over a recording playback: what is queued, decoded, flushed and reopened.
#include "app/client/audio/AudioStreamPlayer.hpp"
#include "app/platform/fake/FakeAudioPlayback.hpp"
#include "app/sidechannels/audio/HostAudioEncoder.hpp"
#include "app/sidechannels/audio/LibavAacEncoder.hpp"
#include "tests/app/audio/AudioTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace quorvi::app {
namespace {

using platform::FakeAudioPlayback;
using Streams = std::vector<FakeAudioPlayback::StreamLog>;

// Drives the player with hand-made packets and judges it by what a recording playback logged:
// streams opened, buffers written, flushes, corks and closes. Packets are handled asynchronously,
// so a test enqueues, waits on the playback's log for the expected state, and then reads a
// snapshot of the streams. The rig bundles the player with its playback and log. The latency tests
// rest on one count, the buffers written but not yet consumed, which may reach ten before a flush.
EncodedAudioPacket pcm(std::vector<std::int16_t> samples, std::uint8_t channels, std::uint32_t rate = 48000) {
    EncodedAudioPacket p{.codec = 1, .channels = channels, .sampleRate = rate, .data = {}};
    p.data.resize(samples.size() * 2);
    // The bytes are copied in the machine's own order. On a little-endian machine 16384 becomes
    // 0x00 0x40, the form the hand-written packets below use.
    std::memcpy(p.data.data(), samples.data(), p.data.size());
    return p;
}

// Summed over all streams, so a write still counts as progress when it lands in a newly opened
// stream.
std::size_t totalWrites(const Streams& s) {
    std::size_t n = 0;
    for (const auto& stream : s) n += stream.writes.size();
    return n;
}

struct PlayerRig {
    FakeAudioPlayback playback;
    test::LogRecorder log;
    // Declared last, hence destroyed first: the player holds on to the playback and the log sink,
    // which must still exist while it shuts down.
    AudioStreamPlayer player{playback, log.sink()};

    // Plays one marker packet (mono, at `rate`) and waits until it is written: everything handed
    // over before it has been dealt with.
    void settle(std::uint32_t rate = 48000) {
        // Taken before the marker is queued, since its write could otherwise already be included.
        // Any new write ends the wait, so the marker proves the queue was worked off only if the
        // packets ahead of it are not expected to play.
        const std::size_t before = totalWrites(playback.streams());
        player.enqueue(pcm({123}, 1, rate));
        ASSERT_TRUE(playback.waitFor([&](const Streams& s) { return totalWrites(s) > before; }));
    }
    void playMono(int count) {
        // Each packet holds two mono frames and is expected to become one buffer, so `count` is
        // also the number of writes to wait for.
        for (int i = 0; i < count; ++i) player.enqueue(pcm({1000, 2000}, 1));
    }
    bool waitWrites(std::size_t count) {
        // Looks at the newest stream only. The log of writes keeps growing across a flush, so
        // `count` is the total since that stream opened.
        return playback.waitFor([&](const Streams& s) { return !s.empty() && s.back().writes.size() >= count; });
    }
};

TEST(AudioStreamPlayerQueueing, FlaggedAndEmptyPacketsAreNeverPlayed) {
    PlayerRig rig;
    auto flagged = pcm({1000, 1000}, 1);
    flagged.flags = 0x02;
    rig.player.enqueue(flagged);
    rig.player.enqueue(EncodedAudioPacket{.codec = 1, .channels = 1, .sampleRate = 48000, .data = {}});
    // The marker's rate differs from that of the two packets before it. Had either opened a
    // pipeline, a 48000 stream would come first and the count of one stream would fail.
    rig.settle(44100);
    const auto streams = rig.playback.streams();
    ASSERT_EQ(streams.size(), 1U);
    EXPECT_EQ(streams[0].sampleRate, 44100U);
    EXPECT_EQ(streams[0].writes.size(), 1U);
}

TEST(AudioStreamPlayerQueueing, NoChannelsPlaysMonoAndNoRateFortyEightKilohertz) {
    PlayerRig rig;
    // Channel count 0 and rate 0 must become 1 and 48000. The sample 16384 divided by 32768 gives
    // 0.5.
    rig.player.enqueue(pcm({16384}, 0, 0));
    ASSERT_TRUE(rig.waitWrites(1));
    const auto streams = rig.playback.streams();
    EXPECT_EQ(streams[0].sampleRate, 48000U);
    EXPECT_EQ(streams[0].channels, 1);
    EXPECT_EQ(streams[0].writes[0], std::vector<float>{0.5F});
}

TEST(AudioStreamPlayerPcm, WholeFramesOnlyAndWideFramesKeepTheirFirstTwoChannels) {
    PlayerRig rig;
    // Three bytes of mono: one frame, the trailing byte ignored.
    EncodedAudioPacket mono{.codec = 1, .channels = 1, .sampleRate = 48000, .data = {0x00, 0x40, 0x7F}};
    // A mono frame is two bytes: 0x00 0x40 is 0x4000, or 16384, which plays as 0.5. The 0x7F left
    // over is no frame.
    rig.player.enqueue(mono);
    ASSERT_TRUE(rig.waitWrites(1));
    EXPECT_EQ(rig.playback.streams()[0].writes[0], std::vector<float>{0.5F});

    // Three bytes of stereo: less than a frame, nothing; then six channels, frame by frame.
    EncodedAudioPacket stereo{.codec = 1, .channels = 2, .sampleRate = 48000, .data = {0x00, 0x40, 0x7F}};
    rig.player.enqueue(stereo);
    // Thirteen samples make two frames of six, and the 99 is left over. The first two channels of
    // each frame survive: 8192 and -8192, then 16384 and -16384, which are 0.25, -0.25, 0.5 and
    // -0.5.
    rig.player.enqueue(pcm({8192, -8192, 1, 2, 3, 4, 16384, -16384, 5, 6, 7, 8, 99}, 6));
    // The size is tested first so that s[1] is not touched before the second stream exists.
    ASSERT_TRUE(rig.playback.waitFor([](const Streams& s) { return s.size() == 2 && !s[1].writes.empty(); }));
    const auto streams = rig.playback.streams();
    ASSERT_EQ(streams.size(), 2U);
    EXPECT_EQ(streams[1].channels, 2);
    ASSERT_EQ(streams[1].writes.size(), 1U);
    EXPECT_EQ(streams[1].writes[0], (std::vector<float>{0.25F, -0.25F, 0.5F, -0.5F}));
}

TEST(AudioStreamPlayerPipeline, AlternatingRatesRebuildOnEveryChange) {
    PlayerRig rig;
    // Three changes of rate after the first packet make four streams. The fifth packet repeats
    // 48000 and must join the fourth stream, which therefore ends with two writes.
    for (std::uint32_t rate : {44100U, 48000U, 44100U, 48000U, 48000U}) rig.player.enqueue(pcm({1, 2}, 2, rate));
    ASSERT_TRUE(rig.playback.waitFor([](const Streams& s) { return s.size() == 4 && s.back().writes.size() == 2; }));
    const auto streams = rig.playback.streams();
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(streams[i].closed) << i;
    EXPECT_FALSE(streams[3].closed);
    EXPECT_EQ(streams[2].sampleRate, 44100U);
}

TEST(AudioStreamPlayerLatency, TheEleventhBufferWithNoneConsumedFlushesAndTheCountRestartsAtOne) {
    PlayerRig rig;
    // Nothing is consumed unless a test calls consume(), so these ten buffers all stay outstanding
    // and reach the limit without passing it.
    rig.playMono(10);
    ASSERT_TRUE(rig.waitWrites(10));
    EXPECT_EQ(rig.playback.streams()[0].flushes, 0);
    rig.playMono(1);
    ASSERT_TRUE(rig.waitWrites(11));
    // Checked straight after the wait for the write, so the flush must be on record by the time
    // the eleventh buffer is.
    EXPECT_EQ(rig.playback.streams()[0].flushes, 1);
    // Nine more fit beside the eleventh; the tenth after it flushes again.
    rig.playMono(9);
    ASSERT_TRUE(rig.waitWrites(20));
    EXPECT_EQ(rig.playback.streams()[0].flushes, 1);
    rig.playMono(1);
    ASSERT_TRUE(rig.waitWrites(21));
    EXPECT_EQ(rig.playback.streams()[0].flushes, 2);
}

TEST(AudioStreamPlayerLatency, ConsumedBuffersMakeRoom) {
    PlayerRig rig;
    rig.playMono(10);
    ASSERT_TRUE(rig.waitWrites(10));
    // Ten less four leaves six outstanding. Four more bring it back to ten with no flush, and the
    // next one is the eleventh.
    rig.playback.consume(4);
    rig.playMono(4);
    ASSERT_TRUE(rig.waitWrites(14));
    EXPECT_EQ(rig.playback.streams()[0].flushes, 0);
    rig.playMono(1);
    ASSERT_TRUE(rig.waitWrites(15));
    EXPECT_EQ(rig.playback.streams()[0].flushes, 1);
}

TEST(AudioStreamPlayerLatency, AMovedStreamStartsCountingAgain) {
    PlayerRig rig;
    rig.playMono(7);
    ASSERT_TRUE(rig.waitWrites(7));
    // Unmuting a player that was not muted must not disturb the stream: the flush count is still 0
    // further down.
    rig.player.setMuted(false);
    rig.playback.moveStream();
    // If the seven earlier buffers still counted, the fourth of these would be the eleventh and
    // would flush.
    rig.playMono(10);
    ASSERT_TRUE(rig.waitWrites(17));
    EXPECT_EQ(rig.playback.streams()[0].flushes, 0);
    rig.playMono(1);
    ASSERT_TRUE(rig.waitWrites(18));
    EXPECT_EQ(rig.playback.streams()[0].flushes, 1);
}

TEST(AudioStreamPlayerMute, MutedPacketsBuildNoPipelineAndUnmutingPlaysTheNext) {
    PlayerRig rig;
    rig.player.setMuted(true);
    rig.playMono(3);
    // Unmuting follows at once, so the three packets must be dropped for having been queued while
    // muted, whatever the state is by the time they would have been played.
    rig.player.setMuted(false);
    rig.settle();
    const auto streams = rig.playback.streams();
    // One stream with a single write is the marker's own, so the muted packets neither played nor
    // opened anything.
    ASSERT_EQ(streams.size(), 1U);
    EXPECT_EQ(streams[0].writes.size(), 1U);
}

TEST(AudioStreamPlayerMute, MutingFlushesAndCorksAndUnmutingUncorks) {
    PlayerRig rig;
    rig.playMono(9);
    ASSERT_TRUE(rig.waitWrites(9));
    rig.player.setMuted(true);
    // Indexing s[0] is allowed here because the wait for nine writes has shown that a stream
    // exists.
    ASSERT_TRUE(rig.playback.waitFor([](const Streams& s) { return s[0].corked && s[0].flushes == 1; }));
    rig.player.setMuted(false);
    ASSERT_TRUE(rig.playback.waitFor([](const Streams& s) { return !s[0].corked; }));
    // Muting emptied the count: ten fit again.
    rig.playMono(10);
    // Nine writes from before plus ten. Had the nine still counted, the second new buffer would
    // have been the eleventh and the flush count would be 2.
    ASSERT_TRUE(rig.waitWrites(19));
    EXPECT_EQ(rig.playback.streams()[0].flushes, 1);
}

TEST(AudioStreamPlayerPipeline, StopClosesTheStreamAndTheNextPacketOpensANewOne) {
    PlayerRig rig;
    rig.playMono(2);
    ASSERT_TRUE(rig.waitWrites(2));
    // Stopping ends the stream but not the player, which must open another stream for the packet
    // that follows.
    rig.player.stop();
    ASSERT_TRUE(rig.playback.waitFor([](const Streams& s) { return s[0].closed; }));
    // A change reported for the closed stream does nothing.
    rig.playback.moveStream();
    rig.playMono(1);
    ASSERT_TRUE(rig.playback.waitFor([](const Streams& s) { return s.size() == 2 && s[1].writes.size() == 1; }));
}

TEST(AudioStreamPlayerPipeline, ARefusedOpenIsLoggedAndTheNextPacketTriesAgain) {
    PlayerRig rig;
    rig.playback.refuseOpens(true);
    rig.playMono(2);
    // Two packets give two refused opens: a failed open is not remembered, and each packet makes
    // its own attempt.
    ASSERT_TRUE(rig.playback.waitFor([&](const Streams&) { return rig.playback.refusedOpens() == 2; }));
    // Each refusal is logged once the open has returned it.
    ASSERT_TRUE(rig.log.waitFor(QuorviLogLevel::warn, "audio playback start failed error=refused", 2));
    // The wait above is met by two or more lines. This check adds that there are no more than two.
    EXPECT_EQ(rig.log.count(QuorviLogLevel::warn, "audio playback start failed error=refused"), 2);
    rig.playback.refuseOpens(false);
    // Passes only if the player can still open a stream and write to it after the refusals.
    rig.settle();
}

TEST(AudioStreamPlayerPipeline, ALostServerDropsPacketsUntilItIsBack) {
    PlayerRig rig;
    rig.playMono(3);
    ASSERT_TRUE(rig.waitWrites(3));
    rig.playback.loseServer();
    rig.playMono(2);
    // Each packet that arrives while the server is gone asks for one restart and is then dropped,
    // so the writes stay at three.
    ASSERT_TRUE(rig.playback.waitFor([](const Streams& s) { return s[0].restarts == 2; }));
    EXPECT_EQ(rig.playback.streams()[0].writes.size(), 3U);
    rig.playback.serverBack();
    // Packets queued before the stream runs again would be dropped too, and the count of thirteen
    // would not be reached.
    ASSERT_TRUE(rig.playback.waitFor([](const Streams& s) { return s[0].running; }));
    rig.playMono(10);
    // Three old writes plus ten new ones. If the three still counted, the eighth new buffer would
    // flush.
    ASSERT_TRUE(rig.waitWrites(13));
    // The server's return emptied the count.
    EXPECT_EQ(rig.playback.streams()[0].flushes, 0);
}

TEST(AudioStreamPlayerAac, EncodedPacketsPlayAsTheirTone) {
    LibavAacEncoderFactory factory;
    test::ManualClock clock;
    test::LogRecorder log;
    HostAudioEncoder encoder(factory, clock, log.sink());
    std::vector<EncodedAudioPacket> packets;
    encoder.setOnPacket([&](EncodedAudioPacket p) { packets.push_back(std::move(p)); });
    const auto tone = test::sine(440, 48000, 1024 * 20);
    for (std::size_t at = 0; at < tone.size(); at += 1024) encoder.consume({tone.data() + at, 1024}, {tone.data() + at, 1024}, 48000);
    // Twenty frames go in and nineteen packets come out, because the encoder's first frame yields
    // none. The list is read without waiting, since consume() calls back before it returns.
    ASSERT_EQ(packets.size(), 19U);

    PlayerRig rig;
    // Eight buffers stay below the limit of ten, so no flush can interfere although nothing is
    // consumed.
    for (int i = 0; i < 8; ++i) rig.player.enqueue(packets[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(rig.waitWrites(8));
    const auto streams = rig.playback.streams();
    EXPECT_EQ(streams[0].channels, 2);
    std::vector<float> left;
    // The first four buffers are left out so that the codec's start-up does not disturb the level.
    // The other four give 4096 samples of the left channel.
    for (std::size_t w = 4; w < 8; ++w) {
        const auto& buffer = streams[0].writes[w];
        // 1024 frames of two interleaved channels, which is why the loop below steps by two.
        EXPECT_EQ(buffer.size(), 2048U);
        for (std::size_t i = 0; i < buffer.size(); i += 2) left.push_back(buffer[i]);
    }
    // The tone's amplitude of 0.5 is about -6 dB against full scale.
    EXPECT_NEAR(test::goertzelDb(left, 440, 48000), 20 * std::log10(0.5), 1.5);
}

TEST(AudioStreamPlayerHostile, GarbagePacketsOfAnySizeNeitherCrashNorPlay) {
    PlayerRig rig;
    // A fixed seed makes each run send the same garbage, so a failure can be repeated.
    std::mt19937 random(11);
    for (int i = 0; i < 300; ++i) {
        // Even rounds send codec 3. Odd ones cycle through 0 to 4, so unknown codec numbers are
        // covered as well.
        EncodedAudioPacket p{.codec = static_cast<std::uint8_t>(i % 2 == 0 ? 3 : (i % 5)),
                             .channels = static_cast<std::uint8_t>(random() % 256),
                             .sampleRate = i % 3 == 0 ? 48000U : static_cast<std::uint32_t>(random()),
                             .data = {}};
        p.data.resize(std::uniform_int_distribution<std::size_t>(1, 70000)(random));
        for (auto& b : p.data) b = static_cast<std::uint8_t>(random());
        // Arbitrary bytes are valid PCM and would rightly play, which would defeat the check that
        // nothing does.
        if (p.codec == 1) continue;
        rig.player.enqueue(std::move(p));
    }
    rig.settle();
    // A wide PCM frame of 255 channels is one frame of two.
    std::vector<std::int16_t> wide(255 * 2, 0);
    // The first sample of frame 0 and the first of frame 1. Their neighbours are zero, so keeping
    // two channels of each frame gives 0.5, 0, -0.5, 0.
    wide[0] = 16384;
    wide[255] = -16384;
    rig.player.enqueue(pcm(wide, 255));
    // The marker left a mono stream behind, so a newest stream with two channels must be the one
    // opened for the wide packet.
    ASSERT_TRUE(rig.playback.waitFor([](const Streams& s) { return s.back().channels == 2 && !s.back().writes.empty(); }));
    EXPECT_EQ(rig.playback.streams().back().writes[0], (std::vector<float>{0.5F, 0, -0.5F, 0}));
}

}  // namespace
}  // namespace quorvi::app
