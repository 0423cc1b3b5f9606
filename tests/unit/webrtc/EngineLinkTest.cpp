#include "tests/unit/webrtc/support/EngineLink.hpp"

#include "core/wan/StunMessage.hpp"

#include <gtest/gtest.h>

#include <random>

namespace quorvi::webrtc::test {
namespace {

using namespace std::chrono_literals;

bool both_open(const EngineSide& side) { return side.open.size() >= 2; }

std::uint16_t channel_of(const EngineSide& side, const std::string& label) {
    for (const auto& [id, name] : side.open) {
        if (name == label) return id;
    }
    ADD_FAILURE() << "no open channel " << label;
    return 0;
}

// A pattern that shows a lost, doubled or reordered message.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> out(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

// Sends `total` bytes in messages of `message_size` from `from` on channel `id`, taking the cap's
// refusals as back-pressure.
void transfer(EngineLink& link, EngineSide& from, EngineSide& to, std::uint16_t from_id, std::uint16_t to_id,
              const std::vector<std::uint8_t>& data, std::size_t message_size) {
    std::size_t sent = 0;
    const auto done = [&] { return sent == data.size() && to.received[to_id].size() == data.size(); };
    ASSERT_TRUE(link.run_until(
        [&] {
            while (sent < data.size()) {
                const auto n = std::min(message_size, data.size() - sent);
                const auto result = from.engine->write(from_id, std::span(data).subspan(sent, n));
                if (result == RtcWriteResult::Refused) break;
                EXPECT_EQ(result, RtcWriteResult::Accepted);
                sent += n;
            }
            return done();
        },
        60s))
        << "waited for " << data.size() << " bytes, got " << to.received[to_id].size();
    EXPECT_TRUE(to.received[to_id] == data) << "bytes differ";
}

class WebRtcEngineLink : public ::testing::TestWithParam<DtlsSetup> {};

// The browser's case: no candidates in the offer, so the answerer learns the offerer's address
// from its checks; both DTLS roles; both channels open on both sides; data both ways on both
// channels arrives whole and in order.
TEST_P(WebRtcEngineLink, ChannelsOpenAndCarryDataBothWays) {
    RtcConfig config;
    config.answer_setup = GetParam();
    EngineLink link(config);
    link.negotiate(false);
    EXPECT_NE(link.answer_sdp.find(GetParam() == DtlsSetup::Active ? "a=setup:active" : "a=setup:passive"), std::string::npos);
    ASSERT_TRUE(link.run_until([&] { return both_open(link.answerer) && both_open(link.offerer); }, 5s))
        << "waited for both channels to open";
    EXPECT_TRUE(link.answerer.connected);
    // As the DTLS server the answerer may see the channels open before its own triggered check
    // has come back and ICE calls the pair connected.
    ASSERT_TRUE(link.run_until([&] { return link.answerer.engine->ice_state() == IceConnectionState::Connected; }, 1s));
    EXPECT_EQ(link.answerer.ice_states, (std::vector{IceConnectionState::Checking, IceConnectionState::Connected}));
    EXPECT_EQ(link.answerer.engine->remote_candidate_count(), 1u);  // the peer-reflexive one
    const auto a_ctrl = channel_of(link.answerer, "quorvi-ctrl");
    const auto a_media = channel_of(link.answerer, "quorvi-media");
    const auto o_ctrl = channel_of(link.offerer, "quorvi-ctrl");
    const auto o_media = channel_of(link.offerer, "quorvi-media");
    EXPECT_EQ(a_ctrl, o_ctrl);
    EXPECT_EQ(a_ctrl % 2, GetParam() == DtlsSetup::Active ? 1 : 0);  // opened by the DTLS server/client

    const auto size = 2 * 1024 * 1024 + 17;
    transfer(link, link.answerer, link.offerer, a_media, o_media, pattern(size, 1), 15009);
    transfer(link, link.offerer, link.answerer, o_ctrl, a_ctrl, pattern(size, 2), 15009);
    transfer(link, link.answerer, link.offerer, a_ctrl, o_ctrl, pattern(300000, 3), 262144);
    transfer(link, link.offerer, link.answerer, o_media, a_media, pattern(100000, 4), 1);
    EXPECT_EQ(link.answerer.engine->total_buffered(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Roles, WebRtcEngineLink, ::testing::Values(DtlsSetup::Active, DtlsSetup::Passive),
                         [](const auto& info) { return info.param == DtlsSetup::Active ? "Active" : "Passive"; });

TEST(WebRtcEngineLinkCandidates, OfferedCandidatesConnectToo) {
    EngineLink link;
    link.negotiate(true);
    ASSERT_TRUE(link.run_until([&] { return both_open(link.answerer); }, 5s)) << "waited for both channels";
}

TEST(WebRtcDtlsFingerprint, ForgedOfferFingerprintFailsAndOpensNothing) {
    for (auto setup : {DtlsSetup::Active, DtlsSetup::Passive}) {
        RtcConfig config;
        config.answer_setup = setup;
        EngineLink link(config);
        link.negotiate(false, [](SdpOffer& offer) { offer.fingerprint[7] ^= 0x40; });
        ASSERT_TRUE(link.run_until([&] { return link.answerer.failed; }, 5s)) << "waited for the DTLS failure";
        link.run_until([] { return false; }, 2s);
        EXPECT_TRUE(link.answerer.open.empty());
        EXPECT_TRUE(link.offerer.open.empty());
        EXPECT_FALSE(link.answerer.connected);
        const auto& failed = std::get<RtcFailed>(link.answerer.events.back());
        EXPECT_NE(failed.reason.find("DTLS"), std::string::npos) << failed.reason;
    }
}

TEST(WebRtcEngineCap, WritesPastFourMebibytesAreRefused) {
    EngineLink link;
    link.negotiate(false);
    ASSERT_TRUE(link.run_until([&] { return both_open(link.answerer); }, 5s));
    const auto id = channel_of(link.answerer, "quorvi-media");
    const std::vector<std::uint8_t> message(15009, 7);
    link.drop_all = true;  // nothing drains while we fill
    std::size_t accepted = 0;
    while (link.answerer.engine->write(id, message) == RtcWriteResult::Accepted) accepted += message.size();
    EXPECT_LE(link.answerer.engine->total_buffered(), 4u * 1024 * 1024);
    EXPECT_GT(link.answerer.engine->total_buffered() + message.size(), 4u * 1024 * 1024);
    EXPECT_EQ(link.answerer.engine->buffered_amount(id), link.answerer.engine->total_buffered());
    EXPECT_FALSE(link.answerer.engine->buffered_amount(999));
    EXPECT_EQ(link.answerer.engine->write(999, message), RtcWriteResult::Failed);
    EXPECT_GT(accepted, 4u * 1024 * 1024);  // what usrsctp took plus the cap
}

TEST(WebRtcIceConsentLink, SilentPeerGivesDisconnected) {
    RtcConfig config;
    config.ice.consent_timeout = 3s;
    EngineLink link(config);
    link.negotiate(false);
    ASSERT_TRUE(link.run_until([&] { return both_open(link.answerer); }, 5s));
    // Idle but present: still connected well past the timeout.
    link.run_until([] { return false; }, 8s);
    EXPECT_EQ(link.answerer.engine->ice_state(), IceConnectionState::Connected);
    link.drop_all = true;
    const auto gone = link.now;
    ASSERT_TRUE(link.run_until([&] { return link.answerer.engine->ice_state() == IceConnectionState::Disconnected; }, 5s))
        << "waited for disconnected";
    EXPECT_LE(link.now - gone, 3s + 50ms);
}

// The wake-up that runs usrsctp's timers is due 10 ms after they last ran, however many
// datagrams arrive meanwhile: a peer sending without pause must not hold back our
// retransmissions and window probes, which only those timers send.
TEST(WebRtcSctpTimers, DatagramsDoNotPostponeTheTimerWakeUp) {
    EngineLink link;
    link.negotiate(false);
    ASSERT_TRUE(link.run_until([&] { return both_open(link.answerer); }, 5s));
    auto& engine = *link.answerer.engine;
    const auto ticked = link.now;
    engine.handle_timeout(ticked);
    const Endpoint peer(boost::asio::ip::make_address("127.0.0.1"), 40998);
    const std::vector<std::uint8_t> record = {23, 0xFE, 0xFD, 0, 1, 0, 0, 0, 0, 0, 9, 0, 1, 0};
    for (auto at = ticked + 3ms; at < ticked + 40ms; at += 3ms) {
        engine.handle_datagram(at, link.answerer.address, peer, record);
        Instant wake{};
        while (true) {
            const auto output = engine.poll_output();
            if (const auto* w = std::get_if<Instant>(&output)) {
                wake = *w;
                break;
            }
        }
        EXPECT_LE(wake, std::max(at, ticked + 10ms)) << "a datagram " << (at - ticked) / 1ms << " ms after the timers ran";
    }
}

// A path that loses everything one engine sends over DTLS for 11 s while its STUN passes: ICE
// consent holds, the path is alive, as when a busy browser's small socket buffer overflows. The
// engine's retransmissions keep coming a few seconds apart at most, not 6.4 s and then 10 s apart
// as doubling timeouts reach, and the path is not given up after the fifth of them: the transfer
// goes on as soon as the path carries again. (On the real clock: usrsctp resends only what has
// been out long enough by the system's clock.)
TEST(WebRtcSctpRetransmission, LossOnALivePathDelaysRetransmissionsAFewSecondsAtMost) {
    EngineLink link;
    link.real_clock = true;
    link.negotiate(false);
    ASSERT_TRUE(link.run_until([&] { return both_open(link.answerer) && both_open(link.offerer); }, 5s));
    const auto id = channel_of(link.answerer, "quorvi-ctrl");
    const auto data = pattern(64 * 1024, 7);

    bool losing = true;
    const auto began = link.now;
    std::vector<Instant> sent;  // DTLS datagrams of the answerer, lost or not
    link.lose = [&](const EngineSide& to, std::span<const std::uint8_t> datagram) {
        const bool dtls = !datagram.empty() && datagram[0] >= 20;
        if (&to != &link.offerer || !dtls) return false;
        sent.push_back(link.now);
        return losing;
    };
    ASSERT_EQ(link.answerer.engine->write(id, data), RtcWriteResult::Accepted);
    link.run_until([] { return false; }, 11s);
    losing = false;
    ASSERT_TRUE(link.run_until([&] { return link.offerer.received[id].size() == data.size(); }, 15s))
        << "got " << link.offerer.received[id].size() << " of " << data.size() << " bytes";
    EXPECT_TRUE(link.offerer.received[id] == data);
    EXPECT_TRUE(both_open(link.answerer) && both_open(link.offerer));

    auto longest = Instant::duration::zero();
    auto last = began;
    for (const auto at : sent) {
        longest = std::max(longest, at - last);
        last = at;
    }
    EXPECT_LE(longest, 4500ms) << "the longest silence of the answerer while its data was unacknowledged";
}

TEST(WebRtcIceLink, WrongPasswordCheckGetsNoAnswerAndNoCandidate) {
    EngineLink link;
    link.negotiate(false);
    const Endpoint stranger(boost::asio::ip::make_address("127.0.0.1"), 40999);
    const auto ufrag = link.answer_sdp.substr(link.answer_sdp.find("a=ice-ufrag:") + 12, 8);
    const auto check = wan::StunMessageBuilder(wan::kStunBindingRequest, {1, 2, 3})
                           .add_text(wan::kStunAttrUsername, ufrag + ":x")
                           .add_u32(wan::kStunAttrPriority, 1)
                           .add_u64(wan::kStunAttrIceControlling, 1)
                           .add(wan::kStunAttrUseCandidate, {})
                           .finish("guessedpasswordguessedpa", true);
    ASSERT_TRUE(link.answerer.engine->accepts(link.answerer.address, stranger, check));
    link.answerer.engine->handle_datagram(link.now, link.answerer.address, stranger, check);
    while (true) {
        const auto output = link.answerer.engine->poll_output();
        if (std::holds_alternative<Instant>(output)) break;
        if (const auto* t = std::get_if<Transmit>(&output)) {
            EXPECT_NE(t->destination, stranger);
        }
    }
    EXPECT_EQ(link.answerer.engine->remote_candidate_count(), 0u);
}

// A hostile offerer: a thousand channel opens, a 10 MiB message, random datagrams once DTLS is
// up. The caps hold and the engine keeps working.
TEST(WebRtcSctpHostile, ChannelFloodHugeMessageAndJunkDatagrams) {
    RtcConfig hostile;
    hostile.max_channels = 2000;
    hostile.max_message_size = 16 * 1024 * 1024;
    hostile.max_buffered_bytes = 16 * 1024 * 1024;
    EngineLink link({}, hostile);
    link.negotiate(false, {}, [](SdpOffer& answer) { answer.max_message_size = 16 * 1024 * 1024; });
    for (int i = 0; i < 998; ++i) (void)link.offerer.engine->open_channel("flood" + std::to_string(i));
    ASSERT_TRUE(link.run_until([&] { return link.answerer.open.size() >= 16; }, 5s));
    link.run_until([] { return false; }, 1s);
    EXPECT_EQ(link.answerer.open.size(), 16u);

    const auto a_ctrl = channel_of(link.answerer, "quorvi-ctrl");
    const auto o_ctrl = channel_of(link.offerer, "quorvi-ctrl");
    ASSERT_EQ(link.offerer.engine->write(o_ctrl, pattern(10 * 1024 * 1024, 5)), RtcWriteResult::Accepted);
    ASSERT_TRUE(link.run_until([&] { return !link.answerer.open.contains(a_ctrl); }, 20s))
        << "waited for the oversized message to close its channel";
    EXPECT_EQ(link.answerer.message_count[a_ctrl], 0u);

    std::mt19937 random(42);
    for (int i = 0; i < 2000; ++i) {
        std::vector<std::uint8_t> junk(1 + random() % 1400);
        for (auto& b : junk) b = static_cast<std::uint8_t>(random());
        if (i % 2 == 0) junk[0] = static_cast<std::uint8_t>(20 + random() % 44);  // looks like DTLS
        link.inject(link.answerer, link.offerer.address, junk);
    }
    EXPECT_FALSE(link.answerer.failed);
    const auto a_media = channel_of(link.answerer, "quorvi-media");
    const auto o_media = channel_of(link.offerer, "quorvi-media");
    transfer(link, link.answerer, link.offerer, a_media, o_media, pattern(100000, 6), 15009);
}

}  // namespace
}  // namespace quorvi::webrtc::test

namespace quorvi::webrtc::test {
namespace {

// A channel's backlog does not hold back another channel: with a megabyte queued on control, a
// message written on media afterwards arrives before the control backlog is through.
TEST(WebRtcEngineCap, ChannelsTakeTurns) {
    EngineLink link;
    link.negotiate(false);
    ASSERT_TRUE(link.run_until([&] { return both_open(link.answerer) && both_open(link.offerer); }, 5s));
    const auto a_ctrl = channel_of(link.answerer, "quorvi-ctrl");
    const auto a_media = channel_of(link.answerer, "quorvi-media");
    const auto o_ctrl = channel_of(link.offerer, "quorvi-ctrl");
    const auto o_media = channel_of(link.offerer, "quorvi-media");
    link.drop_all = true;  // the backlog builds up while nothing gets through
    const std::vector<std::uint8_t> chunk(15009, 1);
    for (int i = 0; i < 280; ++i) ASSERT_EQ(link.answerer.engine->write(a_ctrl, chunk), RtcWriteResult::Accepted);
    ASSERT_EQ(link.answerer.engine->write(a_media, std::vector<std::uint8_t>(100, 2)), RtcWriteResult::Accepted);
    link.drop_all = false;
    ASSERT_TRUE(link.run_until([&] { return link.offerer.message_count[o_ctrl] == 280; }, 20s)) << "waited for the backlog";
    std::size_t media_at = 0, last_ctrl_at = 0;
    for (std::size_t i = 0; i < link.offerer.events.size(); ++i) {
        if (const auto* data = std::get_if<RtcChannelData>(&link.offerer.events[i])) {
            if (data->id == o_media) media_at = i;
            if (data->id == o_ctrl) last_ctrl_at = i;
        }
    }
    ASSERT_EQ(link.offerer.message_count[o_media], 1u);
    EXPECT_LT(media_at, last_ctrl_at);
}

// Closing a channel resets its stream; the other side closes it too, and the other channel goes on.
TEST(WebRtcSctpStreamReset, ClosedChannelClosesOnBothSides) {
    EngineLink link;
    link.negotiate(false);
    ASSERT_TRUE(link.run_until([&] { return both_open(link.answerer) && both_open(link.offerer); }, 5s));
    const auto o_ctrl = channel_of(link.offerer, "quorvi-ctrl");
    link.offerer.engine->close_channel(o_ctrl);
    ASSERT_TRUE(link.run_until([&] { return link.answerer.open.size() == 1; }, 5s)) << "waited for the reset to close it";
    EXPECT_EQ(link.answerer.open.begin()->second, "quorvi-media");
    EXPECT_FALSE(link.answerer.engine->has_channel(o_ctrl));
    EXPECT_EQ(link.answerer.engine->write(o_ctrl, std::vector<std::uint8_t>(10, 1)), RtcWriteResult::Failed);
    const auto a_media = channel_of(link.answerer, "quorvi-media");
    transfer(link, link.answerer, link.offerer, a_media, channel_of(link.offerer, "quorvi-media"), pattern(50000, 7), 15009);
}

}  // namespace
}  // namespace quorvi::webrtc::test
