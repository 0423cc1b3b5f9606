/*
 * Runs a live session's control loops over a real connection and checks what comes out at the far
 * end. Either two sessions talk to each other, or a host session faces raw frames that the test
 * writes and reads on the client's half of the stream. Frames accepted by the host surface in
 * incoming.control, and frames it sends are read back from client_ctl unless an installed bridge
 * takes them. Where a queue has to fill predictably, a gate bridge holds the writer at a known
 * frame. Ends of a session are judged from the opposite connection, by the close cause, code and
 * reason it sees.
 */
#include "core/session/ControlLoops.hpp"
#include "core/session/PeerSession.hpp"

#include "tests/unit/session/SessionTestSupport.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <optional>

namespace quorvi::session {
namespace {

using namespace testing;
using protocol::ControlEnvelope;
using Bytes = std::vector<std::uint8_t>;

class ControlLoopsTest : public SessionFixture {};

TEST_F(ControlLoopsTest, EnvelopesFlowBothWaysInOrderAndFieldExact) {
    auto client = spawn_client();
    auto host = spawn_host();
    constexpr int kCount = 1000;
    for (int i = 0; i < kCount; ++i) {
        // try_send_control refuses instead of waiting when the queue is full. The fallback sends
        // the same envelope through the awaiting call, so a refusal neither loses nor repeats an
        // index and the order check below still holds.
        auto sent = client.session->try_send_control(mouse_move(i, static_cast<float>(i) + 0.5f));
        if (!sent) {
            ASSERT_TRUE(rt.run(client.session->send_control(mouse_move(i, static_cast<float>(i) + 0.5f))));
        }
        // The offset keeps the two directions apart: the client sends 0 to 999, the host 1000000
        // to 1000999, so an envelope that came out on the wrong side could not compare equal.
        ASSERT_TRUE(rt.run(host.session->send_control(mouse_move(i + 1'000'000, static_cast<float>(-i)))));
    }
    for (int i = 0; i < kCount; ++i) {
        auto at_host = next_item(rt, host.incoming.control);
        ASSERT_TRUE(at_host);
        ASSERT_EQ(*at_host, mouse_move(i, static_cast<float>(i) + 0.5f));
        auto at_client = next_item(rt, client.incoming.control);
        ASSERT_TRUE(at_client);
        ASSERT_EQ(*at_client, mouse_move(i + 1'000'000, static_cast<float>(-i)));
    }
    client.session->close();
}


TEST_F(ControlLoopsTest, StalledWriterQueues512FramesAndSendsThemInOrderOnceItResumes) {
    auto host = spawn_host();
    auto gate = std::make_shared<GateBridge>();
    // The gate has to be in place before the first send; otherwise the writer would put frame 0
    // straight on the stream and never stall.
    host.session->webrtc_bridge()->install(gate);
    ASSERT_TRUE(host.session->try_send_control(mouse_move(0, 1.0f)));
    // The writer holds frame 0 and is stalled.
    testsupport::wait_within(gate->entered_.get_future(), "the control writer to stall at the gate");

    // Waiting for the stall first makes the count exact. Frame 0 has left the queue by now, so
    // frames 1 to 512 take all 512 places and frame 513 is the first one refused.
    for (int i = 1; i <= 512; ++i) ASSERT_TRUE(host.session->try_send_control(mouse_move(i, 1.0f))) << i;
    auto refused = host.session->try_send_control(mouse_move(513, 1.0f));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), QuorviError::protocol("control send queue full or closed"));

    gate->release_.set_value();
    // 513 frames are expected, not 512: the gate does not keep frame 0, which goes out on the
    // stream ahead of the queued ones.
    for (int i = 0; i <= 512; ++i) {
        auto env = expect_ok(rt.run(transport::read_control_frame(client_ctl->recv)), "queued frame");
        ASSERT_EQ(env, mouse_move(i, 1.0f));
    }
    host.session->close();
}

// A peer that stops reading: the stream's flow control and the send buffer fill up behind a few
// large frames, the writer stalls, and every later try_send returns at once; what is accepted
// never exceeds the queue.
TEST_F(ControlLoopsTest, PeerThatStopsReadingNeverBlocksTheSender) {
    auto host = spawn_host();
    protocol::TextCommitEvent big;
    big.text.assign(16 * 1024 * 1024 - 64, 'x');
    constexpr int kBig = 4;  // more than the peer's stream window and our send buffer together
    for (int i = 0; i < kBig; ++i) ASSERT_TRUE(host.session->try_send_control(ControlEnvelope{0, big}));
    int accepted = 0;
    for (int i = 0; i < 5000; ++i) accepted += host.session->try_send_control(mouse_move(i, 1.0f)) ? 1 : 0;
    // An upper bound, because how far the writer gets before it stalls varies. Large frames still
    // queued use up places too: with one of the four taken out, three remain and 509 small frames
    // fit; with all four out, 512 do.
    EXPECT_LE(accepted, 512);
    host.session->close();
}

// Sends into a media queue whose sender drains it meanwhile, until the queue refuses: how many
// frames it took first (never fewer than its capacity) and the refusal.
struct Fill {
    int accepted = 0;
    std::optional<QuorviError> refusal;
};
template <typename Send>
Fill fill_until_refused(Send send) {
    Fill fill;
    // The cap ends the loop if the queue keeps accepting. The refusal then stays empty, and an
    // empty optional equals no error, so the caller's comparison fails instead of the test
    // hanging.
    for (int i = 0; i < 1'000'000 && !fill.refusal; ++i) {
        auto sent = send();
        if (sent) {
            ++fill.accepted;
        } else {
            fill.refusal = sent.error();
        }
    }
    return fill;
}

TEST_F(ControlLoopsTest, MediaQueuesRefuseBeyondTheirCapacity) {
    auto host = spawn_host();
    protocol::VideoFrame video;
    video.codec = protocol::kVideoCodecH264;
    video.window_id = 3;
    video.payload = protocol::SharedBytes::copy_of(Bytes(100, 1));
    const auto video_fill = fill_until_refused([&] { return host.session->try_send_video_frame(video); });
    // Not an exact count: 12 frames fit if the sender takes none out during the loop, and each one
    // it does take makes room for another.
    EXPECT_GE(video_fill.accepted, 12);
    EXPECT_EQ(video_fill.refusal, QuorviError::protocol("video send queue full or closed"));

    protocol::AudioFrame audio;
    audio.codec = protocol::kAudioCodecPcm16;
    audio.channels = 2;
    audio.sample_rate = 48000;
    audio.payload = protocol::SharedBytes::copy_of(Bytes(100, 2));
    const auto audio_fill = fill_until_refused([&] { return host.session->try_send_audio_frame(audio); });
    EXPECT_GE(audio_fill.accepted, 96);
    EXPECT_EQ(audio_fill.refusal, QuorviError::protocol("audio send queue full or closed"));

    audio.payload = protocol::SharedBytes::copy_of(Bytes(65536, 0));
    // The queue was filled a moment ago, yet the error must name the size. The length therefore
    // has to be checked before a place in the queue is sought.
    auto too_large = host.session->try_send_audio_frame(audio);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error(), QuorviError::protocol("audio frame too large: 65536"));
    host.session->close();
}

TEST_F(ControlLoopsTest, CloseIsSeenByThePeerAndIsHarmlessTwice) {
    auto client = spawn_client();
    auto host = spawn_host();
    client.session->close();
    client.session->close();
    const auto seen = close_seen_by(pair.host);
    EXPECT_EQ(seen.cause, quic::CloseCause::PeerApplication);
    EXPECT_EQ(seen.code, 0u);
    EXPECT_EQ(seen.reason, "session closed");
    // The host's consumer learns of the end through its control queue.
    auto end = run_within(rt, host.incoming.control.receive());
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, std::nullopt);
}

TEST_F(ControlLoopsTest, DroppingIncomingControlEndsTheSessionAtTheNextEnvelope) {
    auto client = spawn_client();
    auto host = spawn_host();
    // Without its receiver the reader has nowhere to deliver. The envelope sent next makes it try,
    // and the peer then sees the stream's reason, not the "session closed" of an ordinary close.
    host.incoming.control.reset();
    ASSERT_TRUE(client.session->try_send_control(mouse_move(1, 1.0f)));
    const auto seen = close_seen_by(pair.client);
    EXPECT_EQ(seen.cause, quic::CloseCause::PeerApplication);
    EXPECT_EQ(seen.reason, "control stream closed");
}

// A hand-made peer on the client's control stream; the host session must end each time with
// "control stream closed".
TEST(HostilePeerTest, RefusedOrUndecodableFramesEndTheSession) {
    // The first four bytes are the body length, high byte first. 00 00 00 02 announces the two
    // bytes after it; 01 00 00 01 announces 16777217 bytes with none following, so that refusal
    // has to come from the prefix alone.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"announces more than the limit", Bytes{0x01, 0x00, 0x00, 0x01}},
        {"undecodable envelope", Bytes{0x00, 0x00, 0x00, 0x02, 0xff, 0xff}},
        {"wrong wire type for seq", Bytes{0x00, 0x00, 0x00, 0x02, 0x0d, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends its connection and so needs a fixture of its own. The empty TestBody
        // makes the class instantiable, and since gtest does not call SetUp on an object made this
        // way, construction alone has to prepare it.
        struct Fixture : SessionFixture {
            void TestBody() override {}
        } f;
        auto host = f.spawn_host();
        f.client_writes(c.bytes);
        const auto seen = f.close_seen_by(f.pair.client);
        EXPECT_EQ(seen.cause, quic::CloseCause::PeerApplication);
        EXPECT_EQ(seen.code, 0u);
        EXPECT_EQ(seen.reason, "control stream closed");
    }
}

TEST_F(ControlLoopsTest, PeerThatStopsReadingFailsTheWriterWithItsOwnReason) {
    auto host = spawn_host();
    client_ctl->recv.stop_zero();
    const Bytes filler(60 * 1024, 1);
    protocol::ClipboardSync clip;
    clip.text.assign(60 * 1024, 'c');
    // The host learns of the stop only after a while, so it keeps sending until its connection
    // reports a close, at most 50 times. Results are ignored because a send may fail once the
    // session is ending.
    for (int i = 0; i < 50 && !pair.host.connection().close_info(); ++i) {
        (void)rt.run(host.session->send_control(ControlEnvelope{1, clip}));
    }
    const auto seen = close_seen_by(pair.client);
    EXPECT_EQ(seen.reason, "control stream write failed");
}

TEST_F(ControlLoopsTest, FileDropRecordsFromThePeerNeverReachTheApplication) {
    auto host = spawn_host();
    protocol::FileDropAction drop;
    drop.state = 0;
    drop.filename = "/etc/passwd";
    // The Ping behind the file drop serves as a marker. Frames are delivered in order, so
    // receiving the Ping first shows that the drop was passed over and that it did not end the
    // session.
    client_writes(frame_of(ControlEnvelope{5, drop}).span());
    client_writes(frame_of(ControlEnvelope{6, protocol::Ping{42}}).span());
    auto got = next_item(rt, host.incoming.control);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (ControlEnvelope{6, protocol::Ping{42}}));
    host.session->close();
}

// The reader's buffer: frames that straddle its reads, and a body of exactly the limit.
TEST_F(ControlLoopsTest, LargestFrameAndFramesAcrossReadBoundariesArriveWhole) {
    auto host = spawn_host();
    protocol::TextCommitEvent text{1, std::string(16 * 1024 * 1024 - 32, 'L')};
    ControlEnvelope largest{1, text};
    // The exact fit is computed by encoding a near miss and cutting the text by the excess: 5
    // bytes over means 5 characters fewer. The assertion below catches a cut that also changed the
    // width of a length field.
    const auto over = protocol::encoded_len(largest) - protocol::kMaxControlFrameLen;
    std::get<protocol::TextCommitEvent>(largest.payload).text.resize(text.text.size() - over);
    ASSERT_EQ(protocol::encoded_len(largest), protocol::kMaxControlFrameLen);

    std::vector<ControlEnvelope> sent;
    for (std::uint64_t i = 0; i < 120; ++i) {
        // The lengths jump about so that frame ends fall at varying places in the reader's buffer:
        // 0 for i = 0, 69790 for i = 70, then 787 for i = 71 after the wrap at 70000.
        sent.push_back(ControlEnvelope{i + 2, protocol::TextCommitEvent{1, std::string((i * 997) % 70000, 'a')}});
    }
    client_writes(frame_of(largest).span());
    for (const auto& e : sent) client_writes(frame_of(e).span());

    auto first = next_item(rt, host.incoming.control, 20s);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, largest);
    for (const auto& e : sent) {
        auto got = next_item(rt, host.incoming.control);
        ASSERT_TRUE(got);
        ASSERT_EQ(*got, e);
    }
    host.session->close();
}

TEST_F(ControlLoopsTest, EmptyFrameReachesTheApplicationAsAnEmptyEnvelope) {
    auto host = spawn_host();
    // A length of zero is already a whole frame. The reader must deliver it without waiting for a
    // body or taking it for the end of the stream.
    client_writes(Bytes{0, 0, 0, 0});
    auto got = next_item(rt, host.incoming.control);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, ControlEnvelope{});
    host.session->close();
}

// Which frames the control writer hands to an installed bridge, and which go to QUIC.
TEST_F(ControlLoopsTest, WriterPrefersTheBridgeExceptForQuicOnlyAndEmptyFrames) {
    auto host = spawn_host();
    auto bridge = std::make_shared<FakeBridge>();
    host.session->webrtc_bridge()->install(bridge);

    const ControlEnvelope via_bridge = mouse_move(1, 2.0f);
    const ControlEnvelope signal{2, protocol::WebRtcSignal{protocol::WebRtcSignalKind::Answer, "sdp", "", 0}};
    const ControlEnvelope empty{};
    ASSERT_TRUE(host.session->try_send_control(via_bridge));
    ASSERT_TRUE(host.session->try_send_control(signal));
    ASSERT_TRUE(host.session->try_send_control(empty));
    // Reading the signal first shows that via_bridge did not go to the stream. It also means the
    // writer is past via_bridge, so the bridge's list can be checked below without a further wait.
    EXPECT_EQ(expect_ok(rt.run(transport::read_control_frame(client_ctl->recv)), "signal"), signal);
    EXPECT_EQ(expect_ok(rt.run(transport::read_control_frame(client_ctl->recv)), "empty"), empty);
    const auto taken = bridge->control();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(expect_ok(protocol::decode_control_payload(taken[0].span()), "bare envelope"), via_bridge)
        << "the bridge gets the envelope without its length prefix";

    bridge->set_takes_control(false);
    ASSERT_TRUE(host.session->try_send_control(via_bridge));
    EXPECT_EQ(expect_ok(rt.run(transport::read_control_frame(client_ctl->recv)), "refused by bridge"), via_bridge);

    host.session->close();
    EXPECT_TRUE(bridge->stopped());
    EXPECT_TRUE(host.session->webrtc_bridge()->empty());
}

TEST_F(ControlLoopsTest, SignallingFromThePeerDrivesHoldBridgeAndCandidates) {
    auto host = spawn_host(true);
    const auto start = UpgradeHold::Clock::now();
    const auto hold = host.session->webrtc_upgrade_hold();
    ASSERT_TRUE(hold) << "a web peer starts with the upgrade hold";
    // The start is read after the session has set its hold, so the window must reach below 1500 ms
    // too: if 30 ms passed in between, a hold of 1500 ms shows up as start + 1470 ms.
    EXPECT_GT(*hold, start + 1400ms);
    EXPECT_LE(*hold, start + 1600ms);

    auto signal = [](protocol::WebRtcSignalKind kind, std::string text) {
        return frame_of(ControlEnvelope{0, protocol::WebRtcSignal{kind, std::move(text), "", 0}});
    };
    auto bridge = std::make_shared<FakeBridge>();
    host.session->webrtc_bridge()->install(bridge);
    // The order matters: the candidate must arrive while the bridge is installed, because
    // FallbackRelay stops the bridge and empties its slot. None of these three may reach the
    // application, whose first item has to be the Answer.
    client_writes(signal(protocol::WebRtcSignalKind::IceCandidate, "candidate:1").span());
    client_writes(signal(protocol::WebRtcSignalKind::UpgradeReady, "").span());
    client_writes(signal(protocol::WebRtcSignalKind::FallbackRelay, "").span());
    // An Answer and an unknown kind are the application's.
    client_writes(signal(protocol::WebRtcSignalKind::Answer, "answer").span());
    client_writes(signal(static_cast<protocol::WebRtcSignalKind>(7), "seven").span());
    auto answer = next_item(rt, host.incoming.control);
    ASSERT_TRUE(answer);
    EXPECT_EQ(std::get<protocol::WebRtcSignal>(answer->payload).sdp_or_candidate, "answer");
    auto seven = next_item(rt, host.incoming.control);
    ASSERT_TRUE(seven);
    EXPECT_EQ(std::get<protocol::WebRtcSignal>(seven->payload).sdp_or_candidate, "seven");

    EXPECT_EQ(bridge->candidates(), std::vector<std::string>{"candidate:1"});
    EXPECT_TRUE(bridge->stopped()) << "FallbackRelay stops the bridge";
    EXPECT_TRUE(host.session->webrtc_bridge()->empty());
    EXPECT_FALSE(host.session->webrtc_upgrade_hold());

    // An offer stops a new bridge; "v=0" alone is no data-channel offer, so its acceptance fails and
    // the hold goes.
    auto second = std::make_shared<FakeBridge>();
    host.session->webrtc_bridge()->install(second);
    client_writes(signal(protocol::WebRtcSignalKind::Offer, "v=0").span());
    client_writes(frame_of(ControlEnvelope{9, protocol::Ping{1}}).span());
    ASSERT_TRUE(next_item(rt, host.incoming.control));
    EXPECT_TRUE(second->stopped());
    rt.run([]() -> asio::awaitable<void> { co_return; }());
    EXPECT_FALSE(host.session->webrtc_upgrade_hold());
    host.session->close();
}

TEST_F(ControlLoopsTest, ClientAndNonWebHostStartWithoutHold) {
    auto client = spawn_client();
    auto host = spawn_host(false);
    EXPECT_FALSE(client.session->webrtc_upgrade_hold());
    EXPECT_FALSE(host.session->webrtc_upgrade_hold());
    EXPECT_EQ(host.session->peer_os(), "macos");
    client.session->close();
}

}  // namespace
}  // namespace quorvi::session
