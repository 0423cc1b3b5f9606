#include "tests/unit/session/MediaTestSupport.hpp"
#include "tests/unit/session/webrtc/BridgeTestSupport.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quorvi::session {
namespace {

using namespace testing;
using protocol::ControlEnvelope;
using protocol::WebRtcSignalKind;

// A web client and its host over loopback QUIC; the client relays signalling for BrowserPeers.
class SessionBridgeTest : public SessionFixture {
public:
    SessionBridgeTest() {
        host = spawn_host(true);
        client = spawn_client();
    }
    ~SessionBridgeTest() override {
        host.session->close();
        client.session->close();
    }

    void signal(WebRtcSignalKind kind, std::string text) {
        ASSERT_TRUE(client.session->try_send_control(ControlEnvelope{0, protocol::WebRtcSignal{kind, std::move(text), "", 0}}));
    }

    // The next envelope for the client application, which must be the host's answer.
    std::string next_answer() {
        auto envelope = next_item(rt, client.incoming.control);
        if (!envelope) {
            ADD_FAILURE() << "waited for the answer";
            return {};
        }
        const auto* answer = std::get_if<protocol::WebRtcSignal>(&envelope->payload);
        if (!answer || answer->kind != WebRtcSignalKind::Answer) {
            ADD_FAILURE() << "expected an answer";
            return {};
        }
        EXPECT_EQ(envelope->seq, 0u);
        EXPECT_EQ(answer->mid, "");
        EXPECT_EQ(answer->mline_index, 0u);
        return answer->sdp_or_candidate;
    }

    bool on_bridge_of(const BrowserPeer& peer) {
        return host.session->link_telemetry().remote == "webrtc://127.0.0.1:" + std::to_string(peer.port());
    }

    // Offer, answer, trickled candidate, both channels up and the session's link on the bridge.
    void upgrade(BrowserPeer& peer) {
        signal(WebRtcSignalKind::Offer, peer.offer_sdp());
        ASSERT_TRUE(peer.accept_answer(next_answer()));
        signal(WebRtcSignalKind::IceCandidate, "a=" + peer.candidate());
        ASSERT_TRUE(peer.wait_for([&] { return peer.is_open("quorvi-ctrl") && peer.is_open("quorvi-media"); }, 10s))
            << "waited for both channels";
        ASSERT_TRUE(poll_until([&] { return on_bridge_of(peer); })) << host.session->link_telemetry().remote;
    }

    std::uint8_t submit(std::uint32_t window, bool key, std::uint64_t ts) {
        return PeerSession::submit_video_frame_realtime(host.session, rt.executor(), video_frame(window, key, ts, 3000 + ts));
    }

    SessionLoops host;
    SessionLoops client;
};

class PathSwitchTest : public SessionBridgeTest {};

// Video moves to the channel once it is up (QUIC sees none), control too; FallbackRelay brings
// both back to QUIC at once; a new offer upgrades again.
TEST_F(PathSwitchTest, UpgradeFallbackAndUpgradeAgain) {
    BrowserPeer peer;
    upgrade(peer);
    for (std::uint64_t ts = 0; ts < 8; ++ts) {
        ASSERT_EQ(submit(1 + ts % 2, ts < 2, ts), 0);
        ASSERT_TRUE(peer.wait_for([&] { return peer.message_count("quorvi-media") == ts + 1; }, 5s)) << ts;
    }
    ASSERT_TRUE(host.session->try_send_control(mouse_move(5, 1.0f)));
    ASSERT_TRUE(peer.wait_for([&] { return peer.message_count("quorvi-ctrl") == 1; }, 5s));
    EXPECT_EQ(envelope_of(peer.messages("quorvi-ctrl").front()), mouse_move(5, 1.0f));
    EXPECT_FALSE(client.incoming.video.try_receive()) << "no frame went over QUIC";

    signal(WebRtcSignalKind::FallbackRelay, "");
    ASSERT_TRUE(poll_until([&] { return host.session->webrtc_bridge()->empty(); })) << "waited for the bridge to stop";
    EXPECT_FALSE(host.session->webrtc_upgrade_hold());
    ASSERT_EQ(submit(1, true, 100), 0);
    auto over_quic = next_item(rt, client.incoming.video);
    ASSERT_TRUE(over_quic) << "waited for video over QUIC";
    EXPECT_EQ(over_quic->timestamp_us, 100u);
    ASSERT_TRUE(host.session->try_send_control(mouse_move(6, 1.0f)));
    auto control = next_item(rt, client.incoming.control);
    ASSERT_TRUE(control);
    EXPECT_EQ(*control, mouse_move(6, 1.0f));
    EXPECT_EQ(peer.message_count("quorvi-media"), 8u);

    BrowserPeer again;
    upgrade(again);
    ASSERT_EQ(submit(2, true, 200), 0);
    ASSERT_TRUE(again.wait_for([&] { return again.message_count("quorvi-media") == 1; }, 5s));
    EXPECT_FALSE(client.incoming.video.try_receive());
}

class OfferAcceptanceTest : public SessionBridgeTest {};

TEST_F(OfferAcceptanceTest, NonSdpOfferWarnsOnceClearsTheHoldAndVideoStaysOnQuic) {
    LogCapture log;
    signal(WebRtcSignalKind::Offer, "this is not SDP");
    ASSERT_TRUE(poll_until([&] {
        return !host.session->webrtc_upgrade_hold() && log.text().find("invalid WebRTC SDP offer: ") != std::string::npos;
    })) << "waited for the hold to clear";
    const auto text = log.text();
    const auto at = text.find("invalid WebRTC SDP offer: ");
    EXPECT_EQ(text.find("invalid WebRTC SDP offer: ", at + 1), std::string::npos) << text;
    EXPECT_EQ(text.rfind("warning", at), text.rfind('\n', at) + 1) << "a WARN line: " << text;
    EXPECT_TRUE(host.session->webrtc_bridge()->empty());
    ASSERT_EQ(submit(3, true, 7), 0);
    auto frame = next_item(rt, client.incoming.video);
    ASSERT_TRUE(frame) << "waited for video over QUIC";
    EXPECT_EQ(frame->window_id, 3u);
}

// Eight offers at once: four are taken (each fails, not being SDP, or is outdated by the next);
// the others fail at once for the pace, with one warning between them, and are never parsed.
// The session stays on QUIC.
TEST_F(OfferAcceptanceTest, OffersPastFourASecondFailAtOnceWithOneWarning) {
    LogCapture log;
    for (int i = 0; i < 8; ++i) signal(WebRtcSignalKind::Offer, "this is not SDP");
    const std::string paced = "more than 4 WebRTC offers within a second";
    const auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    const auto taken = [&](const std::string& text) {
        return count(text, "invalid WebRTC SDP offer: ") + count(text, "WebRTC offer acceptance outdated by a newer offer");
    };
    ASSERT_TRUE(poll_until([&] {
        const auto text = log.text();
        return taken(text) == 4 && text.find(paced) != std::string::npos && !host.session->webrtc_upgrade_hold();
    })) << log.text();
    const auto text = log.text();
    const auto at = text.find(paced);
    EXPECT_EQ(text.find(paced, at + 1), std::string::npos) << text;
    EXPECT_EQ(text.rfind("warning host WebRTC offer acceptance failed; the session stays on its peer-to-peer QUIC path", at),
              text.rfind('\n', at) + 1)
        << "a WARN line: " << text;
    EXPECT_TRUE(host.session->webrtc_bridge()->empty());
    ASSERT_EQ(submit(3, true, 7), 0);
    auto frame = next_item(rt, client.incoming.video);
    ASSERT_TRUE(frame) << "waited for video over QUIC";
    EXPECT_EQ(taken(log.text()), 4u) << log.text();
}

TEST_F(OfferAcceptanceTest, FallbackWithoutBridgeOnlyClearsTheHold) {
    ASSERT_TRUE(host.session->webrtc_upgrade_hold()) << "a web peer starts with the hold";
    signal(WebRtcSignalKind::FallbackRelay, "");
    ASSERT_TRUE(poll_until([&] { return !host.session->webrtc_upgrade_hold(); }));
    EXPECT_TRUE(host.session->webrtc_bridge()->empty());
    ASSERT_TRUE(client.session->try_send_control(mouse_move(1, 2.0f)));
    auto at_host = next_item(rt, host.incoming.control);
    ASSERT_TRUE(at_host) << "the session goes on";
    EXPECT_EQ(*at_host, mouse_move(1, 2.0f));
}

// Two offers whose acceptances overlap, the newer one finishing first: only the newer one is
// answered and installed, and it connects; the older acceptance sends and installs nothing.
class OfferAcceptanceOrderTest : public BridgeFixture {};

TEST_F(OfferAcceptanceOrderTest, OnlyTheNewestOfTwoOverlappingOffersAnswersAndConnects) {
    auto slot = std::make_shared<WebRtcBridgeSlot>();
    auto hold = std::make_shared<UpgradeHold>();
    auto pending = std::make_shared<PendingIceCandidates>();
    BrowserPeer older;
    BrowserPeer newer;
    OfferAcceptanceOptions loopback_only;
    loopback_only.addresses = [] { return HostIceAddresses{}; };
    const auto older_offer = slot->begin_offer();
    const auto newer_offer = slot->begin_offer();
    hold->set(UpgradeHold::Clock::now() + 1800ms);
    spawn_offer_acceptance(rt.executor(), {newer.offer_sdp(), signal_tx, app_tx, slot, hold, pending, newer_offer, nullptr}, loopback_only);
    spawn_offer_acceptance(rt.executor(), {older.offer_sdp(), signal_tx, app_tx, slot, hold, pending, older_offer, nullptr}, loopback_only);
    auto answer = next_item(rt, signal_rx);
    ASSERT_TRUE(answer) << "waited for the answer";
    ASSERT_TRUE(newer.accept_answer(signal_of(*answer).sdp_or_candidate));
    ASSERT_TRUE(poll_until([&] { return !slot->empty(); })) << "waited for the newer bridge";
    slot->with_handle([&](WebRtcBridgeHandle* handle) { handle->add_remote_ice_candidate(newer.candidate()); });
    // What follows the answer is the newer bridge's UpgradeReady, not another answer.
    auto ready = next_item(rt, signal_rx);
    ASSERT_TRUE(ready) << "waited for UpgradeReady";
    EXPECT_EQ(signal_of(*ready).kind, WebRtcSignalKind::UpgradeReady);
    const auto link = slot->with_handle([](WebRtcBridgeHandle* handle) { return handle->link_telemetry(); });
    ASSERT_TRUE(link);
    EXPECT_EQ(link->remote, "webrtc://127.0.0.1:" + std::to_string(newer.port()));
    EXPECT_TRUE(hold->get()) << "an outdated acceptance leaves the hold alone";
}

// Candidates the reader hands over while an acceptance installs its bridge all reach that
// bridge, in order: buffered ones are drained under the same lock that stores the handle.
TEST(OfferAcceptanceSlot, CandidatesTrickledDuringInstallAllReachTheBridge) {
    WebRtcBridgeSlot slot;
    PendingIceCandidates pending;
    for (int round = 0; round < 200; ++round) {
        const auto offer = slot.begin_offer();
        pending.take_all();
        auto bridge = std::make_shared<FakeBridge>();
        std::thread installer([&] { EXPECT_TRUE(slot.install_for_offer(offer, bridge, pending)); });
        std::vector<std::string> sent;
        for (int i = 0; i < 5; ++i) {
            sent.push_back("candidate " + std::to_string(round) + "/" + std::to_string(i));
            // What the control reader does with a trickled candidate.
            slot.with_handle([&](WebRtcBridgeHandle* handle) {
                if (handle) {
                    handle->add_remote_ice_candidate(sent.back());
                } else {
                    pending.push(sent.back());
                }
            });
        }
        installer.join();
        ASSERT_EQ(bridge->candidates(), sent) << "round " << round;
    }
    // An older offer installs nothing and leaves the buffered candidates to the newer one.
    const auto older = slot.begin_offer();
    const auto newer = slot.begin_offer();
    pending.push("late");
    EXPECT_FALSE(slot.install_for_offer(older, std::make_shared<FakeBridge>(), pending));
    EXPECT_TRUE(slot.empty());
    EXPECT_EQ(pending.size(), 1u);
    auto bridge = std::make_shared<FakeBridge>();
    EXPECT_TRUE(slot.install_for_offer(newer, bridge, pending));
    EXPECT_EQ(bridge->candidates(), std::vector<std::string>{"late"});
    // A bridge stopped (FallbackRelay, the session's end) while an acceptance runs stays stopped.
    const auto running = slot.begin_offer();
    slot.stop_bridge();
    EXPECT_FALSE(slot.is_latest_offer(running));
    EXPECT_FALSE(slot.install_for_offer(running, std::make_shared<FakeBridge>(), pending));
    EXPECT_TRUE(slot.empty());
}

TEST(OfferAcceptanceSlot, ThirtyThirdEarlyCandidateIsDropped) {
    PendingIceCandidates pending;
    std::vector<std::string> sent;
    for (int i = 0; i < 32; ++i) {
        sent.push_back("c" + std::to_string(i));
        EXPECT_TRUE(pending.push(sent.back()));
    }
    EXPECT_FALSE(pending.push("c32"));
    EXPECT_EQ(pending.take_all(), sent);
}

}  // namespace
}  // namespace quorvi::session
