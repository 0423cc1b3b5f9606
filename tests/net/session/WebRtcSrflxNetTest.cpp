// The bridge's server-reflexive probe against coturn: a host behind a cone router answers a
// browser's offer with a srflx candidate of the router's public address; a server that sees the
// host's private address is ignored.

#include "core/session/OfferAcceptance.hpp"
#include "tests/net/support/CoturnServer.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/TestRuntime.hpp"
#include "core/webrtc/RtcEngine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace quorvi::session {
namespace {

constexpr const char* kSrflxTopology = R"({"nodes": {
  "stun":   {"links": {"pub": ["100.64.61.2/24"]}},
  "cone":   {"links": {"lan1": ["10.61.1.1/24"], "pub": ["100.64.61.11/24"]},
             "forward": true, "masquerade": {"out": "pub", "mode": ""}},
  "host":   {"links": {"lan1": ["10.61.1.2/24"]}, "routes": ["default via 10.61.1.1"]}
}})";

// Collects the candidates that parse and skips the others. The substring drops "a=" and stops
// before the line end: with at = 10 and end = 50 it takes 38 characters from 12. If the last line
// has no line end, end is npos, the substring runs to the end of the text and the next find ends
// the loop.
std::vector<webrtc::IceCandidate> answer_candidates(const std::string& sdp) {
    std::vector<webrtc::IceCandidate> out;
    std::size_t at = 0;
    while ((at = sdp.find("a=candidate:", at)) != std::string::npos) {
        const auto end = sdp.find_first_of("\r\n", at);
        if (auto candidate = webrtc::parse_ice_candidate(sdp.substr(at + 2, end - at - 2))) out.push_back(*candidate);
        at = end;
    }
    return out;
}

TEST(OfferAcceptanceSrflx, ConeMappingJoinsTheAnswerAndAPrivateMappingIsIgnored) {
    if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
    nettest::NetTopology topology(kSrflxTopology);
    nettest::CoturnServer public_server(topology.ns("stun"), {"100.64.61.2"});
    // Seen from the router's LAN side, a server reports the host's own private address.
    nettest::CoturnServer lan_server(topology.ns("cone"), {"10.61.1.1"});
    // Both servers are configured, the private view first, so the answer has to come out right
    // although one of them reports an unusable mapping.
    setenv("QUORVI_STUN_SERVERS", ("10.61.1.1:3478," + public_server.server_list()).c_str(), 1);

    // The offering side only needs to produce a valid offer here.
    auto offerer = webrtc::RtcEngine::create({}, std::chrono::steady_clock::now()).value();
    (void)offerer->open_channel("quorvi-ctrl");
    const auto offer = offerer->create_offer().to_sdp();

    nettest::TestRuntime rt(topology.ns("host"));
    auto [signal_tx, signal_rx] = make_bounded_queue<protocol::SharedBytes>(kSignalCapacity);
    auto [app_tx, app_rx] = make_bounded_queue<protocol::ControlEnvelope>(kIncomingControlCapacity);
    auto accepted = rt.run(accept_browser_webrtc_offer(offer, true, signal_tx, app_tx), std::chrono::seconds(5),
                           "the offer's acceptance");
    // The environment belongs to the whole process, and a failing ASSERT returns at once.
    // Replacing the value before the first one keeps this test's servers from staying set for
    // later tests.
    setenv("QUORVI_STUN_SERVERS", "", 1);
    ASSERT_TRUE(accepted) << accepted.error().to_string();
    auto frame = signal_rx.try_receive();
    ASSERT_TRUE(frame);
    const auto envelope = protocol::decode_control_payload(frame->suffix(4).span()).value();
    const auto answer = std::get<protocol::WebRtcSignal>(envelope.payload).sdp_or_candidate;

    std::vector<webrtc::IceCandidate> srflx;
    bool private_host = false;
    for (const auto& candidate : answer_candidates(answer)) {
        if (candidate.type == webrtc::CandidateType::ServerReflexive) srflx.push_back(candidate);
        if (candidate.type == webrtc::CandidateType::Host && candidate.address.address().to_string() == "10.61.1.2")
            private_host = true;
    }
    EXPECT_TRUE(private_host) << answer;
    // Exactly one: the mapping reported by the LAN server must not appear as a second candidate.
    ASSERT_EQ(srflx.size(), 1u) << answer;
    EXPECT_EQ(srflx[0].address.address().to_string(), "100.64.61.11");
    ASSERT_TRUE(srflx[0].related);
    EXPECT_EQ(srflx[0].related->address().to_string(), "10.61.1.2");
    EXPECT_EQ(srflx[0].related->port(), srflx[0].address.port()) << "a cone router keeps a free source port";
}

}  // namespace
}  // namespace quorvi::session
