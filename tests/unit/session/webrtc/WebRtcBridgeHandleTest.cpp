/*
 * Checks how the bridge's handle treats media, control payloads and remote candidates in each
 * state of its channels, with no bridge running behind it. The handle puts commands into a bounded
 * queue whose other end the test holds, and requests for keyframes into a second queue for the
 * application. Handle and test share one BridgeState: a test sets its flags or a keyframe wait,
 * calls the handle, then looks at the queues and the state. Reading a queue also empties it, so
 * the order of the checks matters.
 */
#include "core/session/webrtc/HostBridgeHandle.hpp"
#include "tests/unit/session/webrtc/BridgeTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvi::session {
namespace {

using namespace testing;
using protocol::ControlEnvelope;

// A handle over a command queue the test drains itself, with the flags set by hand.
struct HandleUnderTest {
    // Comes first because the state's waker is built on its executor.
    nettest::TestRuntime rt;
    std::shared_ptr<BridgeState> state =
        std::make_shared<BridgeState>(std::make_shared<LoopWaker>(asio::make_strand(rt.executor())));
    std::pair<BridgeCommandSender, BridgeCommandReceiver> commands = make_bounded_queue<BridgeCommand>(kBridgeCommandCapacity);
    std::pair<EnvelopeSender, EnvelopeReceiver> app = make_bounded_queue<ControlEnvelope>(16);
    std::shared_ptr<HostBridgeHandle> handle = std::make_shared<HostBridgeHandle>(commands.first, app.first, state);

    // The handle has its own sender by now, so the fixture gives up this one and only the handle
    // fills the queue.
    HandleUnderTest() { commands.first.reset(); }
    void open() {
        state->control_open = true;
        state->media_open = true;
    }
    // Empties the queue while counting, so a second call counts only what was queued since.
    // Commands other than SendMedia are removed too, but not counted.
    std::size_t queued_media() {
        std::size_t n = 0;
        while (auto command = commands.second.try_receive()) n += std::holds_alternative<SendMedia>(*command) ? 1 : 0;
        return n;
    }
};

TEST(WebRtcBridgeHandle, DeclinesEverythingButCandidatesBeforeChannelsOpen) {
    HandleUnderTest h;
    EXPECT_FALSE(h.handle->try_send_media(kBridgeVideoKind, video(1, true, 0, 100)));
    EXPECT_FALSE(h.handle->try_send_media(kBridgeAudioKind, audio(true, 0)));
    EXPECT_FALSE(h.handle->try_send_control_payload(frame_of(mouse_move(1, 1.0f)).suffix(4)));
    EXPECT_FALSE(h.handle->link_telemetry());
    // Candidates must pass while the flags are still false, since ICE needs them to make the
    // connection on which the channels open.
    h.handle->add_remote_ice_candidate("candidate:1 1 udp 1 127.0.0.1 5000 typ host");
    auto command = h.commands.second.try_receive();
    ASSERT_TRUE(command);
    EXPECT_EQ(std::get<AddRemoteCandidate>(*command).candidate, "candidate:1 1 udp 1 127.0.0.1 5000 typ host");
}

// With the command queue full, media is taken (and lost: a delta frame's window then waits for a
// keyframe, with one request) while control goes back to QUIC.
TEST(WebRtcBridgeHandle, FullQueueLosesMediaAndRefusesControl) {
    HandleUnderTest h;
    h.open();
    // Audio fills the queue to its last place without touching any window's keyframe wait.
    for (std::size_t i = 0; i < kBridgeCommandCapacity; ++i) ASSERT_TRUE(h.handle->try_send_media(kBridgeAudioKind, audio(false, i)));
    EXPECT_TRUE(h.handle->try_send_media(kBridgeVideoKind, video(4, false, 1, 100)));
    EXPECT_FALSE(h.handle->try_send_control_payload(frame_of(mouse_move(1, 1.0f)).suffix(4)));
    EXPECT_TRUE(h.state->keyframe_wait.contains(4));
    auto request = h.app.second.try_receive();
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, (ControlEnvelope{0, protocol::RequestKeyframe{4}}));
    // A keyframe that does not fit is lost without more.
    EXPECT_TRUE(h.handle->try_send_media(kBridgeVideoKind, video(5, true, 2, 100)));
    EXPECT_FALSE(h.state->keyframe_wait.contains(5));
    // Still exactly the audio from the loop: neither video frame got in, though both calls
    // returned true.
    EXPECT_EQ(h.queued_media(), kBridgeCommandCapacity);
    EXPECT_FALSE(h.app.second.try_receive());
}

// A window that waits for a keyframe loses its delta frames even with room; its keyframe is
// queued and ends the wait.
TEST(WebRtcBridgeHandle, WaitingWindowDropsDeltasUntilItsKeyframe) {
    HandleUnderTest h;
    h.open();
    // Sets the wait by hand, as if an earlier delta frame of window 7 had been lost.
    h.state->keyframe_wait.set(7, std::chrono::steady_clock::now());
    EXPECT_TRUE(h.handle->try_send_media(kBridgeVideoKind, video(7, false, 1, 100)));
    EXPECT_EQ(h.queued_media(), 0u);
    EXPECT_EQ(*h.app.second.try_receive(), (ControlEnvelope{0, protocol::RequestKeyframe{7}}));
    EXPECT_TRUE(h.handle->try_send_media(kBridgeVideoKind, video(7, true, 2, 100)));
    EXPECT_TRUE(h.handle->try_send_media(kBridgeVideoKind, video(7, false, 3, 100)));
    // Frames 2 and 3. Frame 1 was dropped, and the delta frame 3 passes only because the keyframe
    // before it ended the wait.
    EXPECT_EQ(h.queued_media(), 2u);
    EXPECT_FALSE(h.state->keyframe_wait.contains(7));
}

TEST(WebRtcBridgeHandle, LinkTelemetryFollowsTheLastRemoteAddress) {
    struct Case {
        const char* address;
        const char* remote;
        transport::LinkMode mode;
    };
    const Case cases[] = {
        {nullptr, "webrtc://p2p", transport::LinkMode::WanDirect},
        {"192.168.1.20", "webrtc://192.168.1.20:50000", transport::LinkMode::Lan},
        {"127.0.0.1", "webrtc://127.0.0.1:50000", transport::LinkMode::Lan},
        {"100.64.7.9", "webrtc://100.64.7.9:50000", transport::LinkMode::WanDirect},
        {"2001:4860::5", "webrtc://[2001:4860::5]:50000", transport::LinkMode::WanDirect},
    };
    for (const auto& c : cases) {
        HandleUnderTest h;
        // The control channel alone is enough for telemetry; media_open stays false.
        h.state->control_open = true;
        if (c.address) h.state->set_last_remote_addr(asio::ip::udp::endpoint(asio::ip::make_address(c.address), 50000));
        const auto link = h.handle->link_telemetry();
        ASSERT_TRUE(link) << c.remote;
        EXPECT_EQ(link->remote, c.remote);
        EXPECT_EQ(link->mode, c.mode) << c.remote;
        EXPECT_EQ(link->rtt_ms, 0u);
        // For the Lan cases physical_lan is left unchecked.
        if (c.mode == transport::LinkMode::WanDirect) {
            EXPECT_FALSE(link->physical_lan) << c.remote;
        }
    }
}

TEST(WebRtcBridgeHandle, StoppedBridgeDeclinesEverythingAndGetsShutdown) {
    HandleUnderTest h;
    // Opened first, so that the refusals below come from stop() and not from closed channels.
    h.open();
    h.handle->stop();
    EXPECT_FALSE(h.handle->try_send_media(kBridgeVideoKind, video(1, true, 0, 100)));
    EXPECT_FALSE(h.handle->try_send_control_payload(frame_of(mouse_move(1, 1.0f)).suffix(4)));
    EXPECT_FALSE(h.handle->link_telemetry());
    auto command = h.commands.second.try_receive();
    ASSERT_TRUE(command);
    EXPECT_TRUE(std::holds_alternative<Shutdown>(*command));
}

}  // namespace
}  // namespace quorvi::session
