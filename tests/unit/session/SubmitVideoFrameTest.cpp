#include "core/session/PeerSession.hpp"

#include "tests/unit/session/SessionTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvi::session {
namespace {

using namespace testing;

protocol::VideoFrame frame(std::uint32_t window, bool key) {
    protocol::VideoFrame f;
    f.codec = protocol::kVideoCodecH264;
    f.flags = key ? protocol::kVideoFlagKeyframe : 0;
    f.window_id = window;
    f.payload = protocol::SharedBytes::copy_of(std::vector<std::uint8_t>(32, 9));
    return f;
}

// No media sender drains the outgoing video queue here, so after 12 frames it stays full.
class SubmitVideoFrameTest : public SessionFixture {
protected:
    SessionLoops host = spawn_host();
    std::shared_ptr<PeerSession>& s = host.session;

    std::uint8_t submit(std::uint32_t window, bool key) {
        return PeerSession::submit_video_frame_realtime(s, rt.executor(), frame(window, key));
    }
    void fill_queue() {
        for (int i = 0; i < 12; ++i) ASSERT_EQ(submit(100, false), 0) << i;
    }
    bool waits_for_keyframe(std::uint32_t w) const { return s->awaiting_keyframe().contains(w); }
    bool congested(std::uint32_t w) const { return s->congested_windows().contains(w); }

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

TEST_F(SubmitVideoFrameTest, CongestionTable) {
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
}

// The retry task ends when the session's connection ends, letting go of the session.
TEST_F(SubmitVideoFrameTest, RetryTaskEndsWithTheSession) {
    fill_queue();
    EXPECT_EQ(submit(7, true), 0);
    EXPECT_TRUE(s->keyframe_retry_pending());
    std::weak_ptr<PeerSession> watch = s;
    s->close();
    close_seen_by(pair.client);
    s.reset();
    for (int i = 0; i < 100 && !watch.expired(); ++i) {
        rt.run([]() -> asio::awaitable<void> {
            asio::steady_timer t(co_await asio::this_coro::executor, 10ms);
            co_await t.async_wait(asio::use_awaitable);
        }());
    }
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace quorvi::session
