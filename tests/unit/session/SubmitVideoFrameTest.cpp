#include "core/session/PeerSession.hpp"

#include "tests/unit/session/MediaTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvi::session {
namespace {

using namespace testing;

constexpr std::uint32_t kStalledWindow = 100;

protocol::VideoFrame frame(std::uint32_t window, bool key, std::uint64_t ts = 0, std::size_t size = 32) {
    protocol::VideoFrame f;
    f.codec = protocol::kVideoCodecH264;
    f.flags = key ? protocol::kVideoFlagKeyframe : 0;
    f.window_id = window;
    f.timestamp_us = ts;
    f.payload = protocol::SharedBytes::copy_of(std::vector<std::uint8_t>(size, 9));
    return f;
}

// A host session whose peer is no session: the test takes the host's media streams raw on the
// client's connection. Reading nothing of a stream holds the host's video sender in its write
// once the stream's flow-control window is used up.
class SubmitVideoFrameTest : public SessionFixture {
protected:
    SessionLoops host = spawn_host();
    std::shared_ptr<PeerSession>& s = host.session;

    std::uint8_t submit(std::uint32_t window, bool key, std::uint64_t ts = 0) {
        return PeerSession::submit_video_frame_realtime(s, rt.executor(), frame(window, key, ts));
    }
    bool waits_for_keyframe(std::uint32_t w) const { return s->awaiting_keyframe().contains(w); }
    bool congested(std::uint32_t w) const { return s->congested_windows().contains(w); }

    // The next video stream the host opens, its kind byte read.
    transport::BackendRecvStream accept_video_stream() {
        auto stream = run_within(rt, pair.client.accept_uni());
        if (!stream || !*stream) throw std::runtime_error("no stream");
        std::array<std::uint8_t, 1> kind{};
        require(rt.run((*stream)->read_exact(kind)), "kind byte");
        EXPECT_EQ(kind[0], 1);
        return **std::move(stream);
    }

    // Two frames of the largest size for one window: the first takes the whole window of its
    // stream, so the sender waits in the second one's write until its deadline passes. Returns
    // the stream, which must stay unread (and open) meanwhile.
    transport::BackendRecvStream stall_sender() {
        for (std::uint64_t ts = 1; ts <= 2; ++ts) {
            require(s->try_send_video_frame(frame(kStalledWindow, false, ts, protocol::kMaxVideoFramePayload)), "stall");
        }
        return accept_video_stream();
    }

    // Fills the outgoing queue behind the stalled write: once a frame is refused, the 12 places
    // stay taken until the write's deadline.
    void fill_queue() {
        for (int tries = 0; tries < 100000; ++tries) {
            if (!s->try_send_video_frame(frame(kStalledWindow, false, 3))) return;
        }
        FAIL() << "the outgoing video queue never filled";
    }

    // The timestamp of the next whole frame of a stream; nothing when the stream ended or failed.
    std::optional<std::uint64_t> read_ts(transport::BackendRecvStream& stream, bool* keyframe = nullptr) {
        std::array<std::uint8_t, protocol::kVideoFrameHeaderLen> h{};
        auto r = run_within(rt, stream.read_exact(h), 10s);
        if (!r || !*r) return std::nullopt;
        auto header = protocol::VideoFrame::decode_header(h);
        if (!header) return std::nullopt;
        std::vector<std::uint8_t> payload(header->payload_len);
        auto p = run_within(rt, stream.read_exact(payload), 10s);
        if (!p || !*p) return std::nullopt;
        if (keyframe != nullptr) *keyframe = (header->flags & protocol::kVideoFlagKeyframe) != 0;
        return header->timestamp_us;
    }

    void TearDown() override {
        if (s) s->close();
    }
};

TEST_F(SubmitVideoFrameTest, FramesWithRoomAreQueued) {
    EXPECT_EQ(submit(7, true), 0);
    EXPECT_EQ(submit(7, false), 0);
    EXPECT_FALSE(waits_for_keyframe(7));
    EXPECT_FALSE(congested(7));
    EXPECT_FALSE(s->keyframe_retry_pending());
}

// The producer's side of congestion, while the sender is held in a slow write and the queue is full.
TEST_F(SubmitVideoFrameTest, CongestionTable) {
    auto stalled = stall_sender();
    fill_queue();
    struct Step {
        const char* what;
        std::uint32_t window;
        bool key;
        std::uint8_t result;
        bool waits_after;
        bool congested_after;
        bool retry_pending_after;
    };
    const Step steps[] = {
        {"a delta lost to the full queue marks its window", 7, false, 1, true, true, false},
        {"the next delta of the window is refused at once", 7, false, 1, true, true, false},
        {"a delta of another window is tried normally, and fails on its own", 8, false, 1, true, true, false},
        {"a keyframe clears the wait and goes to the retry task", 7, true, 0, false, true, true},
        {"after that keyframe deltas are tried again; a failure marks the window again", 7, false, 1, true, true,
         true},
        {"a keyframe while one retry waits is lost, and the window waits for another", 9, true, 1, true, true, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(submit(step.window, step.key), step.result);
        EXPECT_EQ(waits_for_keyframe(step.window), step.waits_after);
        EXPECT_EQ(congested(step.window), step.congested_after);
        EXPECT_EQ(s->keyframe_retry_pending(), step.retry_pending_after);
    }
    // Once the stalled write gives up, the queue drains and the waiting keyframe goes out.
    EXPECT_TRUE(eventually([&] { return !s->keyframe_retry_pending(); }));
}

// The sender's side: a write that misses its deadline resets the window's stream and puts the
// window into both sets; its deltas are then refused, and its next keyframe starts a new stream.
TEST_F(SubmitVideoFrameTest, ALateWriteMakesTheWindowRestartAtItsNextKeyframe) {
    const auto began = std::chrono::steady_clock::now();
    auto stalled = stall_sender();
    ASSERT_TRUE(eventually([&] { return congested(kStalledWindow); }, 20s));
    // A loopback link: a delta frame's write gets 2.5 s.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 2500ms);
    EXPECT_TRUE(waits_for_keyframe(kStalledWindow));

    EXPECT_EQ(submit(kStalledWindow, false, 10), 1);
    EXPECT_EQ(submit(kStalledWindow, true, 11), 0);
    EXPECT_FALSE(waits_for_keyframe(kStalledWindow));
    EXPECT_EQ(submit(kStalledWindow, false, 12), 0);

    auto restarted = accept_video_stream();
    bool keyframe = false;
    EXPECT_EQ(read_ts(restarted, &keyframe), 11u);
    EXPECT_TRUE(keyframe);
    EXPECT_EQ(read_ts(restarted), 12u);
    EXPECT_FALSE(congested(kStalledWindow));
    // The stalled stream was reset: what it still yields is its first frame at most, never
    // the late one.
    std::optional<std::uint64_t> ts;
    while ((ts = read_ts(stalled))) EXPECT_EQ(*ts, 1u);
}

// The retry task ends when the session's connection ends, letting go of the session.
TEST_F(SubmitVideoFrameTest, RetryTaskEndsWithTheSession) {
    auto stalled = stall_sender();
    fill_queue();
    EXPECT_EQ(submit(7, true), 0);
    EXPECT_TRUE(s->keyframe_retry_pending());
    std::weak_ptr<PeerSession> watch = s;
    s->close();
    close_seen_by(pair.client);
    s.reset();
    EXPECT_TRUE(eventually([&] { return watch.expired(); }));
}

}  // namespace
}  // namespace quorvi::session
