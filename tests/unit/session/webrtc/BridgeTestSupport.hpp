#pragma once

// A host bridge started by offer acceptance against a BrowserPeer, without a session: the
// answer and UpgradeReady arrive on a signalling queue of the test's, the application's
// envelopes on a control queue of the test's.

#include "core/session/OfferAcceptance.hpp"
#include "core/session/webrtc/BridgeMedia.hpp"
#include "tests/unit/session/SessionTestSupport.hpp"
#include "tests/unit/session/webrtc/BrowserPeer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace quorvi::session::testing {

// Polls `check` until it holds; false after `limit`.
inline bool poll_until(const std::function<bool()>& check, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline protocol::WebRtcSignal signal_of(const protocol::SharedBytes& frame) {
    auto envelope = expect_ok(protocol::decode_control_payload(frame.suffix(4).span()), "signal frame");
    EXPECT_EQ(envelope.seq, 0u);
    return std::get<protocol::WebRtcSignal>(envelope.payload);
}

inline protocol::ControlEnvelope envelope_of(const protocol::ChunkReassembler::Message& message) {
    EXPECT_EQ(message.kind, 0);
    return expect_ok(protocol::decode_control_payload(message.data), "control message");
}

inline protocol::SharedBytes video(std::uint32_t window, bool key, std::uint64_t index, std::size_t size) {
    std::vector<std::uint8_t> payload(size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(window * 31 + index * 7 + i / 3);
    protocol::VideoFrame frame{1, static_cast<std::uint8_t>(key ? 1 : 0), window, index, 640, 480,
                               protocol::SharedBytes::from_vector(std::move(payload))};
    return frame.encode_frame();
}

inline protocol::SharedBytes audio(bool keep, std::uint64_t index, std::size_t size = 960) {
    std::vector<std::uint8_t> payload(size, static_cast<std::uint8_t>(index));
    protocol::AudioFrame frame{1, static_cast<std::uint8_t>(keep ? 2 : 0), 2, 48000, index,
                               protocol::SharedBytes::from_vector(std::move(payload))};
    return expect_ok(frame.encode_frame(), "audio frame");
}

class BridgeFixture : public ::testing::Test {
public:
    // Accepts the peer's offer on loopback alone (no STUN), hands the answer to the peer and
    // trickles the peer's candidate with blanks and a leading "a=" around it.
    void start(BrowserPeer& peer, std::chrono::milliseconds negotiation_limit = std::chrono::seconds(15)) {
        OfferAcceptanceOptions options;
        options.addresses = [] { return HostIceAddresses{}; };
        options.negotiation_limit = negotiation_limit;
        auto accepted = rt.run(accept_browser_webrtc_offer(peer.offer_sdp(), true, signal_tx, app_tx, options),
                               std::chrono::seconds(5), "the offer's acceptance");
        handle = expect_ok(std::move(accepted), "acceptance");
        auto answer_frame = next_item(rt, signal_rx);
        ASSERT_TRUE(answer_frame) << "no answer on the signalling queue";
        const auto answer = signal_of(*answer_frame);
        EXPECT_EQ(answer.kind, protocol::WebRtcSignalKind::Answer);
        EXPECT_EQ(answer.mid, "");
        EXPECT_EQ(answer.mline_index, 0u);
        answer_sdp = answer.sdp_or_candidate;
        ASSERT_TRUE(peer.accept_answer(answer_sdp)) << answer_sdp;
        handle->add_remote_ice_candidate("  a=" + peer.candidate() + " \r\n");
    }

    // Both channels open at the peer and UpgradeReady queued by the host.
    void expect_upgrade(BrowserPeer& peer) {
        ASSERT_TRUE(peer.wait_for([&] { return peer.is_open("quorvi-ctrl") && peer.is_open("quorvi-media"); },
                                  std::chrono::seconds(10)))
            << "waited for both channels to open at the peer";
        auto ready = next_item(rt, signal_rx);
        ASSERT_TRUE(ready) << "waited for UpgradeReady";
        EXPECT_EQ(signal_of(*ready).kind, protocol::WebRtcSignalKind::UpgradeReady);
    }

    nettest::TestRuntime rt;
    std::pair<BytesSender, BytesReceiver> signals = make_bounded_queue<protocol::SharedBytes>(kSignalCapacity);
    BytesSender& signal_tx = signals.first;
    BytesReceiver& signal_rx = signals.second;
    std::pair<EnvelopeSender, EnvelopeReceiver> app = make_bounded_queue<protocol::ControlEnvelope>(kIncomingControlCapacity);
    EnvelopeSender& app_tx = app.first;
    EnvelopeReceiver& app_rx = app.second;
    std::shared_ptr<WebRtcBridgeHandle> handle;
    std::string answer_sdp;
};

}  // namespace quorvi::session::testing
