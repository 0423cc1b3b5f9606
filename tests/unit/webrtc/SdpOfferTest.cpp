/*
 * Tests how WebRTC session descriptions and ICE candidates are read, refused and written. Most
 * offer tests start from one valid CRLF text and append, drop or replace lines, then check the
 * parsed fields or that parsing fails. Candidate tests go through a table of texts or through the
 * factory functions for local candidates. The answer tests cover the way back: one passes an offer
 * between two engines as text, the other feeds a written answer into the offer parser.
 */
#include "core/webrtc/SdpDescription.hpp"
#include "core/webrtc/RtcEngine.hpp"
#include "core/webrtc/RtcTypes.hpp"
#include "core/webrtc/SdpOffer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace quorvi::webrtc {
namespace {

using boost::asio::ip::make_address;

// An offer as Chromium writes it for a data-channel-only connection, with one trickled host
// candidate, one TCP candidate and one mDNS name folded in.
const std::string kFingerprint =
    "6B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:A1:2C:19:08";
// Extra lines land at the end of the single media section, behind the stock attributes, so a
// repeated attribute comes later than the valid one. Callers supply the line endings themselves.
std::string chromium_offer(const std::string& extra_media_lines = "") {
    return "v=0\r\n"
           "o=- 4215775240449105457 2 IN IP4 127.0.0.1\r\n"
           "s=-\r\n"
           "t=0 0\r\n"
           "a=group:BUNDLE 0\r\n"
           "a=extmap-allow-mixed\r\n"
           "a=msid-semantic: WMS\r\n"
           "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
           "c=IN IP4 0.0.0.0\r\n"
           "a=candidate:3442447574 1 udp 2122260223 127.0.0.1 50312 typ host generation 0 network-id 1 network-cost 10\r\n"
           "a=candidate:1 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active generation 0\r\n"
           "a=candidate:2 1 udp 2122260223 6f2c4a8e-1c5d-4a3b-9d1e-0f6a2b3c4d5e.local 50313 typ host\r\n"
           "a=ice-ufrag:k+/8\r\n"
           "a=ice-pwd:Xm/4+n5zJ1uX9bq7vB6e0dQp\r\n"
           "a=ice-options:trickle\r\n"
           "a=fingerprint:sha-256 " + kFingerprint + "\r\n"
           "a=setup:actpass\r\n"
           "a=mid:0\r\n"
           "a=sctp-port:5000\r\n"
           "a=max-message-size:262144\r\n" + extra_media_lines;
}

TEST(WebRtcSdpOffer, ReadsChromiumOffer) {
    const auto offer = parse_sdp_offer(chromium_offer());
    // A failed ASSERT leaves the test here, so the dereferences below never touch an empty result.
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(offer->ice_ufrag, "k+/8");
    EXPECT_EQ(offer->ice_pwd, "Xm/4+n5zJ1uX9bq7vB6e0dQp");
    // Comparing in text form covers both directions of the conversion, down to the colons and
    // upper-case hex digits.
    EXPECT_EQ(format_fingerprint(offer->fingerprint), kFingerprint);
    EXPECT_EQ(offer->setup, DtlsSetup::ActPass);
    EXPECT_EQ(offer->mid, "0");
    EXPECT_TRUE(offer->bundle);
    EXPECT_FALSE(offer->ice_lite);
    EXPECT_EQ(offer->sctp_port, 5000);
    EXPECT_EQ(offer->max_message_size, 262144u);
    ASSERT_EQ(offer->candidates.size(), 1u);  // the TCP candidate and the mDNS name are skipped
    EXPECT_EQ(offer->candidates[0].address, Endpoint(make_address("127.0.0.1"), 50312));
}

TEST(WebRtcSdpOffer, RefusesBrokenOffers) {
    // Cuts one whole line with its CRLF: for a=ice-ufrag that is a=ice-ufrag:k+/8 and its ending,
    // 18 characters. The prefix has to occur in the text, since erase throws when its start is
    // npos.
    auto without = [](std::string text, const std::string& prefix) {
        const auto at = text.find(prefix);
        return text.erase(at, text.find("\r\n", at) + 2 - at);
    };
    // Where a case appends a bad attribute, the valid one still stands earlier in the text and
    // must not rescue the offer. The values are picked to fail for one reason: 95 times Z has the
    // length of a real SHA-256 fingerprint (32 pairs and 31 colons) but no hex digits, ab;cd is
    // long enough for a ufrag but holds a semicolon, and 70000 does not fit a 16-bit port.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"no version", chromium_offer().substr(5)},
        {"junk line", chromium_offer("this is not sdp\r\n")},
        {"upper-case type", chromium_offer("A=mid:1\r\n")},
        {"missing ufrag", without(chromium_offer(), "a=ice-ufrag")},
        {"missing pwd", without(chromium_offer(), "a=ice-pwd")},
        {"missing fingerprint", without(chromium_offer(), "a=fingerprint")},
        {"short fingerprint", chromium_offer("a=fingerprint:sha-256 6B:8B\r\n")},
        {"fingerprint not hex", chromium_offer("a=fingerprint:sha-256 " + std::string(95, 'Z') + "\r\n")},
        {"short pwd", chromium_offer("a=ice-pwd:short\r\n")},
        {"ufrag with blank chars", chromium_offer("a=ice-ufrag:ab;cd\r\n")},
        {"no data section", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"},
        {"audio section", chromium_offer("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n")},
        {"bad sctp port", chromium_offer("a=sctp-port:70000\r\n")},
        {"bad setup", chromium_offer("a=setup:holdconn\r\n")},
    };
    for (const auto& [name, text] : cases) EXPECT_FALSE(parse_sdp_offer(text)) << name;
}

TEST(WebRtcSdpOffer, SkipsUnknownAttributesAndKeepsLastValues) {
    // The stock text already says actpass, so reading passive below shows that the later line
    // wins.
    const auto offer = parse_sdp_offer(chromium_offer("a=x-unknown:1\r\na=setup:passive\r\nb=AS:30\r\n"));
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(offer->setup, DtlsSetup::Passive);
}

// aiortc 1.4 writes the older form of the data-channel section, with the SCTP port in the media line.
TEST(WebRtcSdpOffer, ReadsLegacyDataChannelSection) {
    std::string text = chromium_offer();
    text.replace(text.find("m=application 9 UDP/DTLS/SCTP webrtc-datachannel"), 49, "m=application 9 DTLS/SCTP 5001");
    // The port leaves its own attribute and moves to the media line and a=sctpmap. Using 5001
    // instead of the stock 5000 shows that the value was read from the legacy form.
    text.replace(text.find("a=sctp-port:5000\r\n"), 18, "a=sctpmap:5001 webrtc-datachannel 65535\r\n");
    const auto offer = parse_sdp_offer(text);
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(offer->sctp_port, 5001);
    // Only the media line loses its number here; a=sctpmap still says 5001, yet the offer must
    // fail rather than fall back to it.
    text.replace(text.find("DTLS/SCTP 5001"), 14, "DTLS/SCTP x");
    EXPECT_FALSE(parse_sdp_offer(text));
}

TEST(WebRtcSdpOffer, SessionLevelCredentialsAndLf) {
    // The credentials and the fingerprint stand before the m= line and apply to the whole session,
    // while setup stays in the media section. Lines end in a bare LF throughout.
    std::string text = "v=0\no=- 1 2 IN IP4 127.0.0.1\ns=-\nt=0 0\na=ice-ufrag:abcd\na=ice-pwd:aaaaaaaaaaaaaaaaaaaaaa\n"
                       "a=fingerprint:sha-256 " + kFingerprint + "\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\n"
                       "a=setup:active\n";
    const auto offer = parse_sdp_offer(text);
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(offer->ice_ufrag, "abcd");
    EXPECT_EQ(offer->setup, DtlsSetup::Active);
    // The text has no a=max-message-size line, so this is the default, not the 262144 that the
    // Chromium offer states.
    EXPECT_EQ(offer->max_message_size, 65536u);
}

// One row of the candidate table. When ok is false the remaining fields are fillers that the loop
// does not read.
struct CandidateCase {
    std::string text;
    bool ok;
    std::string address;
    std::uint16_t port;
    CandidateType type;
};

TEST(WebRtcSdpCandidate, ParsesTable) {
    // Accepted rows vary the form: with and without the candidate: prefix, UDP in either case,
    // IPv4 and IPv6, with trailing extensions. Each refused row departs from a valid host line in
    // one respect, such as component 2, port 0, a multicast or unspecified address, a priority
    // that is no number or a missing typ; the last one is empty.
    const std::vector<CandidateCase> cases = {
        {"candidate:842163049 1 udp 1677729535 100.64.1.2 46154 typ srflx raddr 10.0.0.2 rport 46154 generation 0 "
         "ufrag k+/8 network-id 1 network-cost 10",
         true, "100.64.1.2", 46154, CandidateType::ServerReflexive},
        {"842163049 1 UDP 2122260223 10.0.0.2 5000 typ host", true, "10.0.0.2", 5000, CandidateType::Host},
        {"candidate:1 1 udp 2122262783 2001:470::5 50000 typ host generation 0", true, "2001:470::5", 50000,
         CandidateType::Host},
        {"candidate:1 1 udp 1845501695 100.64.0.9 4000 typ prflx", true, "100.64.0.9", 4000, CandidateType::PeerReflexive},
        {"candidate:1 1 tcp 1518280447 10.0.0.2 9 typ host tcptype active", false, "", 0, CandidateType::Host},
        {"candidate:1 1 udp 2122260223 abc.local 5000 typ host", false, "", 0, CandidateType::Host},
        {"candidate:1 2 udp 2122260223 10.0.0.2 5000 typ host", false, "", 0, CandidateType::Host},
        {"candidate:1 1 udp 2122260223 10.0.0.2 0 typ host", false, "", 0, CandidateType::Host},
        {"candidate:1 1 udp 2122260223 224.0.0.1 5000 typ host", false, "", 0, CandidateType::Host},
        {"candidate:1 1 udp 2122260223 0.0.0.0 5000 typ host", false, "", 0, CandidateType::Host},
        {"candidate:1 1 udp 2122260223 10.0.0.2 5000 typ bogus", false, "", 0, CandidateType::Host},
        {"candidate:1 1 udp x 10.0.0.2 5000 typ host", false, "", 0, CandidateType::Host},
        {"candidate:1 1 udp 2122260223 10.0.0.2 5000 type host", false, "", 0, CandidateType::Host},
        {"candidate:1 1 udp 2122260223 10.0.0.2", false, "", 0, CandidateType::Host},
        {"", false, "", 0, CandidateType::Host},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_ice_candidate(c.text);
        // Has to be an ASSERT: if a row expected to parse did not, the code below would
        // dereference an empty result.
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        // Refused rows stop here because make_address would throw on their empty address.
        if (!c.ok) continue;
        EXPECT_EQ(parsed->address, Endpoint(make_address(c.address), c.port)) << c.text;
        EXPECT_EQ(parsed->type, c.type) << c.text;
        // What we write reads back the same.
        EXPECT_EQ(parse_ice_candidate(format_ice_candidate(*parsed)), parsed) << c.text;
    }
}

TEST(WebRtcSdpCandidate, LocalCandidatesRefuseUnusableAddresses) {
    // Loopback is accepted as a host address, which lets tests connect within one machine; the
    // unspecified address, IPv6 link-local and port 0 are not.
    EXPECT_TRUE(make_host_candidate(Endpoint(make_address("127.0.0.1"), 4000)));
    EXPECT_TRUE(make_host_candidate(Endpoint(make_address("192.168.1.4"), 4000)));
    EXPECT_FALSE(make_host_candidate(Endpoint(make_address("0.0.0.0"), 4000)));
    EXPECT_FALSE(make_host_candidate(Endpoint(make_address("fe80::1"), 4000)));
    EXPECT_FALSE(make_host_candidate(Endpoint(make_address("192.168.1.4"), 0)));
    const auto srflx = make_srflx_candidate(Endpoint(make_address("100.64.3.3"), 5000), Endpoint(make_address("10.0.0.2"), 4000));
    ASSERT_TRUE(srflx);
    EXPECT_LT(srflx->priority, make_host_candidate(Endpoint(make_address("10.0.0.2"), 4000))->priority);
    // Differs from the accepted call above only in the mapped address, which lies in a range
    // reserved for documentation.
    EXPECT_FALSE(make_srflx_candidate(Endpoint(make_address("203.0.113.5"), 5000), Endpoint(make_address("10.0.0.2"), 4000)));
}

// The answerer announces its host candidate and then the server-reflexive mapping of the same
// socket: both go into the answer; the same candidate twice is refused.
TEST(WebRtcSdpAnswer, SrflxCandidateOfAHostCandidateJoinsTheAnswer) {
    const Endpoint base(make_address("10.0.0.2"), 4000);
    auto answerer = RtcEngine::create({}, std::chrono::steady_clock::now()).value();
    auto offerer = RtcEngine::create({}, std::chrono::steady_clock::now()).value();
    const auto host = make_host_candidate(base).value();
    const auto srflx = make_srflx_candidate(Endpoint(make_address("100.64.3.3"), 5000), base).value();
    EXPECT_TRUE(answerer->add_local_candidate(host));
    EXPECT_TRUE(answerer->add_local_candidate(srflx));
    // Repeats are tried after both candidates are in, so the host candidate must be recognised
    // even though it is no longer the newest.
    EXPECT_FALSE(answerer->add_local_candidate(srflx));
    EXPECT_FALSE(answerer->add_local_candidate(host));
    (void)offerer->open_channel("quorvi-ctrl");
    // The offer travels as text, as it would between real peers, and the local candidates must
    // already be added when it is accepted.
    const auto answer = answerer->accept_offer(parse_sdp_offer(offerer->create_offer().to_sdp()).value());
    ASSERT_TRUE(answer) << answer.error();
    // Comparing whole vectors checks the order of adding too, and that the refused repeats left no
    // trace.
    EXPECT_EQ(answer->candidates, (std::vector<IceCandidate>{host, srflx}));
}

TEST(WebRtcSdpAnswer, WritesEveryCandidateAndEndOfCandidates) {
    SdpDescription answer;
    answer.session_id = 7;
    answer.ice_ufrag = "abcd";
    answer.ice_pwd = "aaaaaaaaaaaaaaaaaaaaaa";
    answer.fingerprint = parse_fingerprint(kFingerprint).value();
    answer.bundle = true;
    answer.candidates = {make_host_candidate(Endpoint(make_address("127.0.0.1"), 4000)).value(),
                         make_host_candidate(Endpoint(make_address("10.0.0.2"), 4001)).value()};
    // An answer has to settle on one DTLS role, so actpass, which leaves the choice open, is not
    // tried.
    for (auto setup : {DtlsSetup::Active, DtlsSetup::Passive}) {
        answer.setup = setup;
        const auto text = answer.to_sdp();
        EXPECT_NE(text.find(setup == DtlsSetup::Active ? "a=setup:active\r\n" : "a=setup:passive\r\n"), std::string::npos);
        EXPECT_NE(text.find("a=end-of-candidates\r\n"), std::string::npos);
        // No mid was set above, so the 0 comes from the description's default.
        EXPECT_NE(text.find("a=group:BUNDLE 0\r\n"), std::string::npos);
        // The answer reads back through the offer parser with the same values.
        const auto back = parse_sdp_offer(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->candidates, answer.candidates);
        EXPECT_EQ(back->fingerprint, answer.fingerprint);
        EXPECT_EQ(back->setup, setup);
        // Also left unset above. A missing line would read back as 65536, so 262144 shows that the
        // answer states its limit.
        EXPECT_EQ(back->max_message_size, 262144u);
    }
}

}  // namespace
}  // namespace quorvi::webrtc
