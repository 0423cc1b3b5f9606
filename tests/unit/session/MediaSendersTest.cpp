/*
 * Checks how a host's sender tasks turn queued encoded frames into streams. A test fills a bounded
 * queue, starts a sender, then accepts the host's streams on the client side and reads kind byte,
 * header and payload by hand, with the timestamp telling frames apart. Frames queued before the
 * start or through queue_at_once() reach the sender as one batch, on which the rules for
 * superseded video and audio backlog depend. Two window sets and an upgrade hold are shared with
 * the running sender, so tests can set and watch its state. The last test goes through two whole
 * sessions instead.
 */
#include "core/session/MediaSenders.hpp"
#include "tests/unit/session/MediaTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvi::session::testing {
namespace {

using protocol::SharedBytes;

// WanRelay alone is cut short; Lan and WanDirect share 4000 and 2500 ms. In each mode the true
// case is given more time.
TEST(FrameWriteDeadline, IsShorterOnRelayedLinks) {
    EXPECT_EQ(frame_write_deadline(transport::LinkMode::WanRelay, true), 2000ms);
    EXPECT_EQ(frame_write_deadline(transport::LinkMode::WanRelay, false), 1000ms);
    EXPECT_EQ(frame_write_deadline(transport::LinkMode::Lan, true), 4000ms);
    EXPECT_EQ(frame_write_deadline(transport::LinkMode::Lan, false), 2500ms);
    EXPECT_EQ(frame_write_deadline(transport::LinkMode::WanDirect, true), 4000ms);
    EXPECT_EQ(frame_write_deadline(transport::LinkMode::WanDirect, false), 2500ms);
}

SharedBytes encoded_video(std::uint32_t window, bool key, std::uint64_t ts, std::size_t size = 100) {
    return video_frame(window, key, ts, size).encode_frame();
}

TEST(VideoBatch, ALaterKeyframeSupersedesEarlierFramesOfItsWindowOnly) {
    // By position: 0 gives way to the keyframe at 2 of the same window, while 3 follows that
    // keyframe and stays. Window 6 has no keyframe, so 1 and 5 stay. The five bytes at 4 are too
    // short for a video header and are left in place.
    const std::vector<SharedBytes> batch{encoded_video(5, false, 1), encoded_video(6, false, 2),
                                         encoded_video(5, true, 3),  encoded_video(5, false, 4),
                                         SharedBytes::copy_of(std::vector<std::uint8_t>{0, 1, 0, 0, 0}),
                                         encoded_video(6, false, 5)};
    EXPECT_EQ(superseded_video_frames(batch), (std::vector<bool>{true, false, false, false, false, false}));
}

TEST(AudioBacklog, KeepsTheLastEightAndKeepFlaggedFramesFromFifteenOn) {
    std::vector<SharedBytes> batch;
    for (int i = 1; i <= 14; ++i) batch.push_back(encoded_audio(i, false));
    EXPECT_EQ(audio_backlog_kept(batch), std::vector<bool>(14, true));
    batch.push_back(encoded_audio(15, false));
    // Frame 2 is swapped for a flagged one. It lies outside the last eight, positions 7 to 14, so
    // nine of the 15 stay; with 14 frames nothing was dropped.
    batch[1] = encoded_audio(2, true);
    std::vector<bool> want(15, false);
    want[1] = true;
    for (int i = 7; i < 15; ++i) want[i] = true;
    EXPECT_EQ(audio_backlog_kept(batch), want);
}

// The sender tasks of a host, fed by queues of the test; the client reads their streams raw.
class MediaSendersTest : public SessionFixture {
public:
    // Keeps both ends of each queue until start_video() or start_audio() moves the receiver into
    // its sender, so each of them can be called once per test.
    MediaSendersTest() {
        auto [vtx, vrx] = make_bounded_queue<SharedBytes>(64);
        auto [atx, arx] = make_bounded_queue<SharedBytes>(64);
        video_tx = std::move(vtx);
        audio_tx = std::move(atx);
        video_rx = std::move(vrx);
        audio_rx = std::move(arx);
    }
    ~MediaSendersTest() override {
        // The queues are closed before the connection, since a closed queue is what tells a sender
        // to finish.
        video_tx.reset();
        audio_tx.reset();
        pair.host.close(0, "done");
    }

    void start_video() {
        rt.spawn(run_video_sender(
            VideoSenderInputs{pair.host, std::move(video_rx), awaiting_keyframe, congested_windows, bridge, hold}));
    }
    void start_audio() { rt.spawn(run_audio_sender(AudioSenderInputs{pair.host, std::move(audio_rx), bridge, hold})); }

    // Queues the frames from the runtime's own thread, so that the sender takes them as one batch.
    void queue_at_once(BytesSender& tx, std::vector<SharedBytes> frames) {
        // There is no co_await between the sends, so the sender cannot take just a part of the
        // frames. The queue needs room for all of them, as each send has to succeed at once.
        rt.run([](BytesSender& tx, std::vector<SharedBytes> frames) -> asio::awaitable<void> {
            for (auto& f : frames) EXPECT_EQ(tx.try_send(f), TrySend::Sent);
            co_return;
        }(tx, std::move(frames)));
    }

    // The next stream the host opens, with its kind byte checked.
    transport::BackendRecvStream accept_stream(std::uint8_t kind) {
        // Throws when no stream comes, which ends the test at once. The kind byte, 1 for video and
        // 2 for audio, is consumed here because the frame readers expect a header next.
        auto stream = run_within(rt, pair.client.accept_uni());
        if (!stream || !*stream) throw std::runtime_error("no stream");
        std::array<std::uint8_t, 1> k{};
        require(rt.run((*stream)->read_exact(k)), "kind byte");
        EXPECT_EQ(k[0], kind);
        return **std::move(stream);
    }

    // The next whole video frame of a stream, as its timestamp; nothing when the stream failed or ended.
    std::optional<std::uint64_t> read_video_ts(transport::BackendRecvStream& stream) {
        std::array<std::uint8_t, protocol::kVideoFrameHeaderLen> h{};
        // An empty result also covers a wait that ran out, not just a reset or ended stream.
        auto r = run_within(rt, stream.read_exact(h));
        if (!r || !*r) return std::nullopt;
        auto header = protocol::VideoFrame::decode_header(h);
        // The payload is read although its content is not used, since the next header begins
        // behind it.
        std::vector<std::uint8_t> payload(header->payload_len);
        if (!rt.run(stream.read_exact(payload))) return std::nullopt;
        return header->timestamp_us;
    }

    std::optional<std::uint64_t> read_audio_ts(transport::BackendRecvStream& stream) {
        std::array<std::uint8_t, protocol::kAudioFrameHeaderLen> h{};
        if (!rt.run(stream.read_exact(h))) return std::nullopt;
        auto header = protocol::AudioFrame::decode_header(h);
        std::vector<std::uint8_t> payload(header->payload_len);
        if (!rt.run(stream.read_exact(payload))) return std::nullopt;
        return header->timestamp_us;
    }

    BytesSender video_tx;
    BytesSender audio_tx;
    BytesReceiver video_rx;
    BytesReceiver audio_rx;
    std::shared_ptr<WindowIdSet> awaiting_keyframe = std::make_shared<WindowIdSet>();
    // Filled by the sender on a missed deadline, or by a test. The window's next keyframe starts a
    // new stream and takes the window out again.
    std::shared_ptr<WindowIdSet> congested_windows = std::make_shared<WindowIdSet>();
    std::shared_ptr<WebRtcBridgeSlot> bridge = std::make_shared<WebRtcBridgeSlot>();
    std::shared_ptr<UpgradeHold> hold = std::make_shared<UpgradeHold>();
};

TEST_F(MediaSendersTest, AKeyframeInABatchRestartsItsWindowsStream) {
    video_tx.try_send(encoded_video(5, false, 1));
    start_video();
    auto first = accept_stream(1);
    EXPECT_EQ(read_video_ts(first), 1u);

    queue_at_once(video_tx, {encoded_video(5, false, 2), encoded_video(5, true, 3), encoded_video(5, false, 4)});
    auto second = accept_stream(1);
    EXPECT_EQ(read_video_ts(second), 3u);
    EXPECT_EQ(read_video_ts(second), 4u);
    EXPECT_FALSE(read_video_ts(first));  // reset: the superseded frame never arrives
}

TEST_F(MediaSendersTest, OfTwoKeyframesOnlyTheSecondIsSent) {
    video_tx.try_send(encoded_video(5, true, 1));
    video_tx.try_send(encoded_video(5, true, 2));
    video_tx.try_send(encoded_video(6, false, 3));
    // All three frames are queued before this, so they form one batch in which keyframe 1 is
    // superseded by 2; window 6 has a stream of its own.
    start_video();
    auto a = accept_stream(1);
    auto b = accept_stream(1);
    const auto ta = read_video_ts(a);
    const auto tb = read_video_ts(b);
    // Which window's stream is accepted first is not fixed, so the timestamps are compared as a
    // set.
    EXPECT_EQ(std::set<std::uint64_t>({*ta, *tb}), std::set<std::uint64_t>({2, 3}));
}

TEST_F(MediaSendersTest, ACongestedWindowsKeyframeStartsANewStream) {
    video_tx.try_send(encoded_video(5, true, 1));
    start_video();
    auto first = accept_stream(1);
    EXPECT_EQ(read_video_ts(first), 1u);

    // Not congested: the keyframe goes on the existing stream.
    queue_at_once(video_tx, {encoded_video(5, true, 2)});
    EXPECT_EQ(read_video_ts(first), 2u);

    congested_windows->insert(5);
    queue_at_once(video_tx, {encoded_video(5, true, 3)});
    auto second = accept_stream(1);
    EXPECT_EQ(read_video_ts(second), 3u);
    EXPECT_FALSE(congested_windows->contains(5));
    EXPECT_FALSE(read_video_ts(first));
}

TEST_F(MediaSendersTest, AClosedQueueFinishesTheStreamsNormally) {
    video_tx.try_send(encoded_video(7, true, 1));
    start_video();
    auto stream = accept_stream(1);
    EXPECT_EQ(read_video_ts(stream), 1u);
    video_tx.reset();
    std::array<std::uint8_t, 8> buf{};
    auto end = run_within(rt, stream.read_chunk(buf));
    ASSERT_TRUE(end);
    ASSERT_TRUE(*end) << end->error().to_string();
    // The layers are the time limit, the read error and the chunk: no chunk and no error is the
    // regular end of a stream, where a reset gives an error.
    EXPECT_FALSE(**end);
}

TEST_F(MediaSendersTest, AMissedDeadlineResetsTheStreamAndTheNextKeyframeStartsANewOne) {
    const std::uint32_t window = 9;
    // Frames of 1 MiB: this one and the 23 below make 24 MiB, beyond the 16 MiB the stream can
    // hold unread.
    video_tx.try_send(encoded_video(window, true, 1, 1 << 20));
    start_video();
    auto stalled = accept_stream(1);
    // The client reads no further, so the stream's flow control (16 MiB) stalls the writes; the
    // frames stay within the connection's window, which the reset gives back.
    rt.spawn([](BytesSender tx) -> asio::awaitable<void> {
        // The lambda object is gone while the spawned coroutine still runs, so the sender is
        // passed as a parameter, which the coroutine keeps, and not captured. window is a constant
        // and needs no capture.
        for (std::uint64_t ts = 2; ts <= 24; ++ts) {
            auto sending = tx.send(encoded_video(window, false, ts, 1 << 20));
            if (!co_await std::move(sending)) co_return;
        }
    }(video_tx));
    ASSERT_TRUE(eventually([&] { return congested_windows->contains(window); }, 20s));
    EXPECT_TRUE(awaiting_keyframe->contains(window));

    queue_at_once(video_tx, {encoded_video(window, true, 1000)});
    // Frames queued behind the late one go out on a stream of their own; the keyframe then
    // restarts the congested window once more, on a stream that begins with it.
    std::optional<std::uint64_t> first;
    // An empty result is not equal to 1000 either, so a stream reset before its first frame just
    // leads to the next one, up to four streams.
    for (int streams = 0; streams < 4 && first != 1000u; ++streams) {
        auto next = run_within(rt, pair.client.accept_uni());
        ASSERT_TRUE(next && *next);
        std::array<std::uint8_t, 1> kind{};
        if (!rt.run((*next)->read_exact(kind))) continue;  // reset before it was read
        EXPECT_EQ(kind[0], 1);
        first = read_video_ts(**next);
    }
    EXPECT_EQ(first, 1000u);
    EXPECT_FALSE(congested_windows->contains(window));
    // The stalled stream was reset: reading it through ends in an error, not in its end.
    std::optional<std::uint64_t> ts;
    while ((ts = read_video_ts(stalled))) EXPECT_LT(*ts, 1000u);
}

TEST_F(MediaSendersTest, DuringTheHoldOnlyKeyframesGoOutAfterTheHoldEnds) {
    // Frame 1 is dropped during the hold, while keyframe 2 waits out the 50 ms, within the 120 ms
    // limit of the next test, and is the first frame sent.
    hold->set(UpgradeHold::Clock::now() + 50ms);
    video_tx.try_send(encoded_video(5, false, 1));
    video_tx.try_send(encoded_video(6, true, 2));
    start_video();
    auto stream = accept_stream(1);
    EXPECT_EQ(read_video_ts(stream), 2u);
}

TEST_F(MediaSendersTest, AKeyframeHeldLongerThan120msIsSkipped) {
    // One second is far over the 120 ms a keyframe may wait. Frame 2 is queued after the hold, so
    // reading it first shows that frame 1 was skipped and not just late.
    const auto until = UpgradeHold::Clock::now() + 1s;
    hold->set(until);
    video_tx.try_send(encoded_video(5, true, 1));
    start_video();
    // Nothing to wait on: the sender gives no sign of a skipped frame.
    std::this_thread::sleep_until(until + 50ms);
    queue_at_once(video_tx, {encoded_video(5, true, 2)});
    auto stream = accept_stream(1);
    EXPECT_EQ(read_video_ts(stream), 2u);
}

TEST_F(MediaSendersTest, AnAudioBacklogKeepsTheLastFramesAndTheKeepFlaggedOnes) {
    // Queued before the start, so the 15 form one batch: 2 is flagged, 8 to 15 are the last eight,
    // and 1 and 3 to 7 are dropped.
    for (int i = 1; i <= 15; ++i) audio_tx.try_send(encoded_audio(i, i == 2));
    start_audio();
    auto stream = accept_stream(2);
    std::vector<std::uint64_t> got;
    for (int i = 0; i < 9; ++i) got.push_back(*read_audio_ts(stream));
    EXPECT_EQ(got, (std::vector<std::uint64_t>{2, 8, 9, 10, 11, 12, 13, 14, 15}));

    std::vector<SharedBytes> fourteen;
    for (int i = 101; i <= 114; ++i) fourteen.push_back(encoded_audio(i, false));
    queue_at_once(audio_tx, fourteen);
    for (int i = 101; i <= 114; ++i) EXPECT_EQ(read_audio_ts(stream), static_cast<std::uint64_t>(i));
}

TEST_F(MediaSendersTest, DuringTheHoldOnlyKeepFlaggedAudioIsSent) {
    hold->set(UpgradeHold::Clock::now() + 10s);
    // Queued ahead of 2, so reading 2 first shows that this frame was passed over.
    audio_tx.try_send(encoded_audio(1, false));
    audio_tx.try_send(encoded_audio(2, true));
    start_audio();
    auto stream = accept_stream(2);
    EXPECT_EQ(read_audio_ts(stream), 2u);
}

// Three windows and the audio, from one host session to the client's application queues.
class MediaBetweenSessionsTest : public SessionFixture {
public:
    MediaBetweenSessionsTest() {
        host = spawn_host();
        client = spawn_client();
    }
    ~MediaBetweenSessionsTest() override {
        host.session->close();
        client.session->close();
    }
    SessionLoops host;
    SessionLoops client;
};

TEST_F(MediaBetweenSessionsTest, FramesOfThreeWindowsAndAudioArriveCompleteAndInOrder) {
    std::map<std::uint32_t, std::vector<protocol::VideoFrame>> sent, received;
    std::vector<protocol::AudioFrame> sent_audio, received_audio;
    for (std::uint64_t round = 0; round < 10; ++round) {
        for (std::uint32_t window = 1; window <= 3; ++window) {
            // Sizes differ by window and round, so mixed-up frames would show: window 2 in round 3
            // has 22003 bytes.
            auto frame = video_frame(window, round == 0, round, 20000 + window * 1000 + round);
            ASSERT_EQ(PeerSession::submit_video_frame_realtime(host.session, rt.executor(), frame), 0);
            sent[window].push_back(frame);
        }
        for (int i = 0; i < 4; ++i) {
            auto frame = audio_frame(round * 4 + i, false, 960);
            ASSERT_TRUE(host.session->try_send_audio_frame(frame));
            sent_audio.push_back(frame);
        }
        // Each round is drained before the next, so at most four audio frames wait, well below the
        // 15 at which a backlog is thinned out.
        for (int i = 0; i < 3; ++i) {
            auto frame = next_item(rt, client.incoming.video);
            ASSERT_TRUE(frame);
            // Windows have streams of their own and may overtake one another, so order is checked
            // within a window.
            received[frame->window_id].push_back(*frame);
        }
        for (int i = 0; i < 4; ++i) {
            auto frame = next_item(rt, client.incoming.audio);
            ASSERT_TRUE(frame);
            received_audio.push_back(*frame);
        }
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(received_audio, sent_audio);
}

}  // namespace
}  // namespace quorvi::session::testing
