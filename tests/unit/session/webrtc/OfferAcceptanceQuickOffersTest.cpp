// Two offers 1 ms apart in a real session, with acceptances that take their time as they do with
// STUN servers configured: the srflx probe of the first private IPv4 socket waits out its window
// (the test's STUN "server" on loopback never answers). The test runs in a network namespace of
// its own (loopback and one veth end with a private address), so nothing leaves this machine.

#include "tests/unit/session/webrtc/BridgeTestSupport.hpp"
#include "tests/unit/session/webrtc/LoopbackUdpSink.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace quorvi::session {
namespace {

using namespace testing;
using protocol::ControlEnvelope;
using protocol::WebRtcSignalKind;

class OfferAcceptanceQuickOffersTest : public SessionFixture {
protected:
    // Before the fixture (its runtime thread, its QUIC pair) exists, so that it and every socket
    // live in the namespace (threads created later inherit it).
    static void SetUpTestSuite() {
        if (::unshare(CLONE_NEWNET) != 0) {
            skip_reason_ = "cannot create a network namespace (needs root)";
            return;
        }
        if (std::system("ip link set lo up && ip link add qo0 type veth peer name qo1 && "
                        "ip addr add 10.77.0.1/24 dev qo0 && ip link set qo0 up && ip link set qo1 up") != 0)
            skip_reason_ = "cannot set up the namespace's interfaces";
    }
    void SetUp() override {
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
        ::setenv("QUORVI_STUN_SERVERS", ("127.0.0.1:" + std::to_string(stun.port())).c_str(), 1);
        host = spawn_host(true);
        client = spawn_client();
    }
    void TearDown() override {
        ::setenv("QUORVI_STUN_SERVERS", "", 1);
        if (host.session) host.session->close();
        if (client.session) client.session->close();
    }

    void signal(WebRtcSignalKind kind, std::string text) {
        ASSERT_TRUE(
            client.session->try_send_control(ControlEnvelope{0, protocol::WebRtcSignal{kind, std::move(text), "", 0}}));
    }

    webrtc_test::LoopbackUdpSink stun;  // a STUN server that never answers
    SessionLoops host;
    SessionLoops client;
    static inline std::string skip_reason_;
};

// Both acceptances run at once; the first to finish is no longer the latest: it sends no answer
// and installs nothing. Only the second offer is answered, and its browser connects.
TEST_F(OfferAcceptanceQuickOffersTest, TwoOffersOneMillisecondApartOnlyTheSecondIsAnsweredAndConnects) {
    BrowserPeer first;
    BrowserPeer second;
    signal(WebRtcSignalKind::Offer, first.offer_sdp());
    std::this_thread::sleep_for(1ms);
    signal(WebRtcSignalKind::Offer, second.offer_sdp());

    auto answer = next_item(rt, client.incoming.control, 10s);
    ASSERT_TRUE(answer) << "waited for the answer";
    const auto* signal_in = std::get_if<protocol::WebRtcSignal>(&answer->payload);
    ASSERT_TRUE(signal_in && signal_in->kind == WebRtcSignalKind::Answer);
    ASSERT_TRUE(second.accept_answer(signal_in->sdp_or_candidate));
    signal(WebRtcSignalKind::IceCandidate, second.candidate());
    ASSERT_TRUE(second.wait_for([&] { return second.is_open("quorvi-ctrl") && second.is_open("quorvi-media"); }, 10s))
        << "waited for the second browser's channels";
    ASSERT_TRUE(poll_until([&] {
        return host.session->link_telemetry().remote == "webrtc://127.0.0.1:" + std::to_string(second.port());
    })) << host.session->link_telemetry().remote;
    // The first acceptance ended before the second's answer went out (its probe window closed
    // 1 ms before the second's): an answer of it would be here by now.
    EXPECT_FALSE(client.incoming.control.try_receive()) << "the first offer was answered too";
}

}  // namespace
}  // namespace quorvi::session
