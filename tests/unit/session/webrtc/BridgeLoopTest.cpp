#include "core/session/webrtc/HostWebRtcLoop.hpp"
#include "core/session/webrtc/KeyframeRecovery.hpp"
#include "tests/unit/session/MediaTestSupport.hpp"
#include "tests/unit/session/webrtc/BridgeTestSupport.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>

namespace quorvi::session {
namespace {

using namespace testing;
using protocol::ControlEnvelope;
using Message = protocol::ChunkReassembler::Message;

std::optional<protocol::VideoFrameHeader> video_header(const Message& m) {
    auto header = protocol::VideoFrame::decode_header(m.data);
    return header ? std::optional(*header) : std::nullopt;
}

class BridgeLoopTest : public BridgeFixture {};

// The whole upgrade against an engine peer: one answer, both channels, one UpgradeReady; then
// media of two windows and audio arrive whole and in order, a Ping is answered on the channel
// without reaching the application, the peer's envelopes reach it (but never a file drop
// record), the host's reach the peer, and the link names the peer's address.
TEST_F(BridgeLoopTest, UpgradesCarriesMediaAndControlAndAnswersPing) {
    BrowserPeer peer;
    start(peer);
    EXPECT_NE(answer_sdp.find("127.0.0.1"), std::string::npos) << answer_sdp;
    EXPECT_EQ(answer_sdp.find("srflx"), std::string::npos);
    expect_upgrade(peer);

    const auto link = handle->link_telemetry();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->remote, "webrtc://127.0.0.1:" + std::to_string(peer.port()));
    EXPECT_EQ(link->mode, transport::LinkMode::Lan);
    EXPECT_EQ(link->rtt_ms, 0u);

    // Frames of windows 3 and 8 interleaved with audio, one to four pieces each, sent in rounds
    // that fit the command queue.
    std::vector<std::pair<std::uint8_t, protocol::SharedBytes>> sent;
    constexpr int kRounds = 6;
    constexpr int kPerRound = 20;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPerRound; ++i) {
            const int n = round * kPerRound + i;
            if (n % 5 == 4) {
                sent.emplace_back(kBridgeAudioKind, audio(n % 2 == 0, n));
            } else {
                const std::uint32_t window = n % 2 == 0 ? 3 : 8;
                sent.emplace_back(kBridgeVideoKind, video(window, n < 2, n, 1000 + static_cast<std::size_t>(n) * 397));
            }
            ASSERT_TRUE(handle->try_send_media(sent.back().first, sent.back().second));
        }
        const auto expected = sent.size();
        ASSERT_TRUE(peer.wait_for([&] { return peer.message_count("quorvi-media") >= expected; }, std::chrono::seconds(10)))
            << "waited for " << expected << " media messages";
    }
    const auto got = peer.messages("quorvi-media");
    ASSERT_EQ(got.size(), sent.size());
    // Per window (and for audio) the order is the sending order, and every byte is intact.
    std::map<std::uint32_t, std::vector<std::vector<std::uint8_t>>> sent_by, got_by;
    const auto key_of = [](std::uint8_t kind, std::span<const std::uint8_t> bytes) -> std::uint32_t {
        if (kind == kBridgeAudioKind) return 0xFFFFFFFF;
        return video_frame_mark(kind, bytes)->window_id;
    };
    for (const auto& [kind, frame] : sent) sent_by[key_of(kind, frame)].emplace_back(frame.begin(), frame.end());
    for (const auto& message : got) {
        ASSERT_TRUE(message.kind == kBridgeVideoKind || message.kind == kBridgeAudioKind);
        if (message.kind == kBridgeVideoKind) {
            ASSERT_TRUE(video_header(message));
        }
        got_by[key_of(message.kind, message.data)].push_back(message.data);
    }
    EXPECT_EQ(got_by, sent_by);

    // Ping from the page: a Pong on the channel, nothing for the application.
    peer.send_control(ControlEnvelope{9, protocol::Ping{1234}});
    ASSERT_TRUE(peer.wait_for([&] { return peer.message_count("quorvi-ctrl") == 1; }, std::chrono::seconds(5)))
        << "waited for the Pong";
    const auto pong = envelope_of(peer.messages("quorvi-ctrl").front());
    EXPECT_EQ(pong, (ControlEnvelope{9, protocol::Pong{1234}}));

    // A file drop record never reaches the application; the key event after it does, first.
    protocol::FileDropAction drop;
    drop.filename = "/etc/passwd";
    peer.send_control(ControlEnvelope{10, drop});
    const ControlEnvelope key{11, protocol::KeyEvent{4, 13, true, false, 0}};
    peer.send_control(key);
    auto at_app = next_item(rt, app_rx);
    ASSERT_TRUE(at_app) << "waited for the key event";
    EXPECT_EQ(*at_app, key);

    // The host's control output (an app list) reaches the page.
    protocol::ListAppsResponse apps;
    protocol::AppInfo editor;
    editor.bundle_id = "com.example.editor";
    editor.name = "Editor";
    editor.pid = 42;
    apps.apps.push_back(editor);
    const ControlEnvelope listing{12, apps};
    ASSERT_TRUE(handle->try_send_control_payload(frame_of(listing).suffix(4)));
    ASSERT_TRUE(peer.wait_for([&] { return peer.message_count("quorvi-ctrl") == 2; }, std::chrono::seconds(5)))
        << "waited for the app list";
    EXPECT_EQ(envelope_of(peer.messages("quorvi-ctrl").back()), listing);
    EXPECT_FALSE(app_rx.try_receive()) << "only the key event was the application's";
    EXPECT_FALSE(signal_rx.try_receive()) << "exactly one UpgradeReady";
}

// Closing the media channel keeps control on the bridge and sends media back to QUIC; closing
// the control channel too ends the bridge.
TEST_F(BridgeLoopTest, ClosingMediaKeepsControlAndClosingBothEndsTheBridge) {
    BrowserPeer peer;
    start(peer);
    expect_upgrade(peer);
    peer.close_channel("quorvi-media");
    ASSERT_TRUE(peer.wait_for([&] { return !handle->try_send_media(kBridgeVideoKind, video(1, true, 0, 100)); },
                              std::chrono::seconds(5)))
        << "waited for media to decline";
    EXPECT_TRUE(handle->try_send_control_payload(frame_of(mouse_move(1, 1.0f)).suffix(4)));
    EXPECT_TRUE(handle->link_telemetry());
    peer.close_channel("quorvi-ctrl");
    ASSERT_TRUE(peer.wait_for([&] { return !handle->link_telemetry(); }, std::chrono::seconds(5)))
        << "waited for the bridge to end";
    EXPECT_FALSE(handle->try_send_control_payload(frame_of(mouse_move(2, 1.0f)).suffix(4)));
}

// With only "quorvi-ctrl" open, control flows on it and no UpgradeReady goes out; the loop ends
// with the time-out line once the negotiation limit has passed.
TEST_F(BridgeLoopTest, OnlyControlChannelCarriesControlThenTimesOut) {
    LogCapture log;
    BrowserPeer peer({"quorvi-ctrl"});
    start(peer, std::chrono::milliseconds(1500));
    ASSERT_TRUE(peer.wait_for([&] { return peer.is_open("quorvi-ctrl"); }, std::chrono::seconds(10)));
    ASSERT_TRUE(peer.wait_for([&] { return handle->link_telemetry().has_value(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(handle->try_send_control_payload(frame_of(mouse_move(1, 1.0f)).suffix(4)));
    EXPECT_FALSE(handle->try_send_media(kBridgeVideoKind, video(1, true, 0, 100)));
    ASSERT_TRUE(peer.wait_for([&] { return peer.message_count("quorvi-ctrl") == 1; }, std::chrono::seconds(5)));
    ASSERT_TRUE(peer.wait_for([&] { return !handle->link_telemetry(); }, std::chrono::seconds(10)))
        << "waited for the negotiation time-out";
    EXPECT_NE(log.text().find("WebRTC P2P negotiation timed out after 15s; releasing bridge"), std::string::npos)
        << log.text();
    EXPECT_FALSE(signal_rx.try_receive()) << "no UpgradeReady with one channel";
}

// Against a peer that stops reading (more than 1 MiB unsent): a keyframe is sent and clears its
// window's wait, another window's delta is dropped with one keyframe request, audio with the
// keep flag is sent and audio without it dropped.
TEST_F(BridgeLoopTest, BackedUpChannelKeepsKeyframesAndKeptAudioOnly) {
    BrowserPeer peer;
    start(peer);
    expect_upgrade(peer);
    peer.set_reading(false);
    // About 1 MiB goes into SCTP's own buffer; the rest stays unsent in the channel.
    const auto filler = video(9, true, 0, 2'500'000);
    ASSERT_TRUE(handle->try_send_media(kBridgeVideoKind, filler));
    ASSERT_TRUE(handle->try_send_media(kBridgeVideoKind, video(1, true, 1, 1000)));
    ASSERT_TRUE(handle->try_send_media(kBridgeVideoKind, video(2, false, 2, 1000)));
    ASSERT_TRUE(handle->try_send_media(kBridgeAudioKind, audio(true, 3)));
    ASSERT_TRUE(handle->try_send_media(kBridgeAudioKind, audio(false, 4)));
    auto request = next_item(rt, app_rx);
    ASSERT_TRUE(request) << "waited for the keyframe request of window 2";
    EXPECT_EQ(*request, (ControlEnvelope{0, protocol::RequestKeyframe{2}}));

    peer.set_reading(true);
    // Window 2's keyframe ends its wait; an audio frame with the keep flag marks the end.
    ASSERT_TRUE(handle->try_send_media(kBridgeVideoKind, video(2, true, 5, 1000)));
    ASSERT_TRUE(handle->try_send_media(kBridgeAudioKind, audio(true, 6)));
    ASSERT_TRUE(peer.wait_for([&] { return peer.message_count("quorvi-media") >= 5; }, std::chrono::seconds(15)))
        << "waited for the backlog to drain";
    std::vector<std::uint64_t> timestamps;
    for (const auto& message : peer.messages("quorvi-media")) {
        if (message.kind == kBridgeVideoKind) {
            timestamps.push_back(video_header(message)->timestamp_us);
        } else {
            timestamps.push_back(expect_ok(protocol::AudioFrame::decode_header(message.data), "audio").timestamp_us);
        }
    }
    EXPECT_EQ(timestamps, (std::vector<std::uint64_t>{0, 1, 3, 5, 6}));
    EXPECT_FALSE(app_rx.try_receive()) << "one request only";
}

// A host without private IPv4 binds loopback only and answers at once: no STUN request leaves,
// though a server is configured.
TEST_F(BridgeLoopTest, NoPrivateAddressAnswersFromLoopbackWithoutStun) {
    asio::io_context io;
    asio::ip::udp::socket stun(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    stun.non_blocking(true);
    setenv("QUORVI_STUN_SERVERS", ("127.0.0.1:" + std::to_string(stun.local_endpoint().port())).c_str(), 1);
    BrowserPeer peer;
    start(peer);
    setenv("QUORVI_STUN_SERVERS", "", 1);
    std::size_t candidates = 0;
    for (std::size_t at = 0; (at = answer_sdp.find("a=candidate:", at)) != std::string::npos; ++at) ++candidates;
    EXPECT_EQ(candidates, 1u) << answer_sdp;
    EXPECT_NE(answer_sdp.find(" 127.0.0.1 "), std::string::npos) << answer_sdp;
    std::array<std::uint8_t, 64> buffer{};
    boost::system::error_code ec;
    stun.receive(asio::buffer(buffer), 0, ec);
    EXPECT_EQ(ec, asio::error::would_block) << "a STUN request was sent";
    expect_upgrade(peer);
}

// A hostile page: thousands of pieces with random message ids on the control channel and junk on
// the media channel leave the bridge working.
TEST_F(BridgeLoopTest, RandomPiecesAndMediaJunkLeaveTheBridgeWorking) {
    BrowserPeer peer;
    start(peer);
    expect_upgrade(peer);
    std::mt19937 random(7);
    for (int i = 0; i < 10000; ++i) {
        std::vector<std::uint8_t> piece(9 + random() % 200);
        for (auto& b : piece) b = static_cast<std::uint8_t>(random());
        piece[0] = static_cast<std::uint8_t>(random() % 3);
        piece[5] = 0;  // index below count: a partial message the reassembler must hold or refuse
        piece[6] = 0;
        piece[7] = 0xFF;
        peer.send_raw(i % 2 == 0 ? "quorvi-ctrl" : "quorvi-media", std::move(piece));
        if (i % 500 == 499) {
            // Let the peer's engine drain before the next burst.
            peer.send_control(ControlEnvelope{static_cast<std::uint64_t>(i), protocol::Ping{1}});
            ASSERT_TRUE(peer.wait_for([&] { return peer.message_count("quorvi-ctrl") == static_cast<std::size_t>(i / 500 + 1); }, 10s))
                << "waited for the Pong after " << i + 1 << " pieces";
        }
    }
    const ControlEnvelope key{1, protocol::KeyEvent{4, 13, true, false, 0}};
    peer.send_control(key);
    auto at_app = next_item(rt, app_rx);
    ASSERT_TRUE(at_app);
    EXPECT_EQ(*at_app, key);
    EXPECT_TRUE(handle->try_send_media(kBridgeVideoKind, video(1, true, 0, 100)));
    EXPECT_TRUE(handle->link_telemetry());
}

// A peer that vanishes ends the bridge once ICE calls the path disconnected (the engine's consent
// time-out), and the session's senders see it at once.
TEST_F(BridgeLoopTest, VanishedPeerEndsTheBridgeAtDisconnect) {
    LogCapture log;
    auto peer = std::make_unique<BrowserPeer>();
    start(*peer);
    expect_upgrade(*peer);
    peer.reset();
    ASSERT_TRUE(poll_until([&] { return !handle->link_telemetry(); }, std::chrono::seconds(20)))
        << "waited for the bridge to end after the peer vanished";
    EXPECT_FALSE(handle->try_send_media(kBridgeVideoKind, video(1, true, 0, 100)));
    EXPECT_NE(log.text().find("ICE path disconnected"), std::string::npos) << log.text();
}

// Each of the loop's own end conditions ends it with every flag down.
TEST(BridgeLoopEnd, EndsOnClosedCommandsVanishedReadersAndShutdown) {
    enum class Ending { CommandsClosed, ReadersGone, Shutdown };
    for (const auto ending : {Ending::CommandsClosed, Ending::ReadersGone, Ending::Shutdown}) {
        nettest::TestRuntime rt;
        auto strand = asio::make_strand(rt.executor());
        auto state = std::make_shared<BridgeState>(std::make_shared<LoopWaker>(strand));
        state->control_open = true;
        state->media_open = true;
        auto engine = expect_ok(new_rtc_engine(), "engine");
        auto sockets = bind_host_ice_sockets(*engine, strand, HostIceAddresses{});
        ASSERT_EQ(sockets.size(), 1u);
        auto [commands_tx, commands_rx] = make_bounded_queue<BridgeCommand>(kBridgeCommandCapacity);
        auto [signal_tx, signal_rx] = make_bounded_queue<protocol::SharedBytes>(kSignalCapacity);
        auto [app_tx, app_rx] = make_bounded_queue<ControlEnvelope>(kIncomingControlCapacity);
        switch (ending) {
            case Ending::CommandsClosed: commands_tx.reset(); break;
            case Ending::ReadersGone: sockets.front().socket->close(); break;
            case Ending::Shutdown: commands_tx.try_send(BridgeCommand{Shutdown{}}); break;
        }
        HostLoopParts parts{std::move(engine), std::move(sockets), std::move(commands_rx), signal_tx, app_tx, state};
        rt.run(asio::co_spawn(strand, run_host_webrtc_loop(std::move(parts)), asio::use_awaitable), std::chrono::seconds(5),
               "the loop's end");
        EXPECT_FALSE(state->alive) << static_cast<int>(ending);
        EXPECT_FALSE(state->control_open);
        EXPECT_FALSE(state->media_open);
        EXPECT_FALSE(signal_rx.try_receive());
    }
}

// At most one request per window every 350 ms, each window on its own.
TEST(BridgeLoopKeyframeRecovery, OneRequestPerWindowPer350Ms) {
    auto [tx, rx] = make_bounded_queue<ControlEnvelope>(16);
    WindowInstants requests;
    const auto t0 = std::chrono::steady_clock::now();
    struct Call {
        std::uint32_t window;
        std::chrono::milliseconds at;
        bool queues;
    };
    const Call calls[] = {{5, 0ms, true}, {5, 349ms, false}, {6, 349ms, true}, {5, 350ms, true}, {5, 699ms, false}, {5, 700ms, true}};
    for (const auto& call : calls) {
        trigger_host_keyframe_recovery(tx, requests, call.window, t0 + call.at);
        auto queued = rx.try_receive();
        EXPECT_EQ(queued.has_value(), call.queues) << "window " << call.window << " at " << call.at.count() << " ms";
        if (queued) {
            EXPECT_EQ(*queued, (ControlEnvelope{0, protocol::RequestKeyframe{call.window}}));
        }
    }
}

// The negotiation limit is 15 s; QUORVI_WEBRTC_NEGOTIATION_MS replaces it only with a positive
// whole number of milliseconds.
TEST(BridgeLoopEnd, NegotiationLimitIsFifteenSecondsUnlessTheVariableNamesMilliseconds) {
    using std::chrono::milliseconds;
    const std::vector<std::pair<std::optional<std::string>, std::chrono::steady_clock::duration>> cases = {
        {std::nullopt, 15s}, {"1500", milliseconds(1500)}, {"1", milliseconds(1)}, {"0", 15s}, {"", 15s},
        {"-5", 15s},         {"12x", 15s},                 {"x", 15s},             {"99999999999", 15s}};
    for (const auto& [text, expected] : cases) {
        if (text) {
            ::setenv(kBridgeNegotiationLimitVariable, text->c_str(), 1);
        } else {
            ::unsetenv(kBridgeNegotiationLimitVariable);
        }
        EXPECT_EQ(bridge_negotiation_limit(), expected) << text.value_or("(unset)");
        EXPECT_EQ(OfferAcceptanceOptions{}.negotiation_limit, expected) << text.value_or("(unset)");
    }
    ::unsetenv(kBridgeNegotiationLimitVariable);
}

}  // namespace
}  // namespace quorvi::session
