// The server's admission of first Initials: thresholds, caps, and the Retry tokens that prove a
// client's address (bound to that address, valid for a limited time, across key changes).

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "core/transport/quic/HandshakeGate.hpp"

namespace quorvi::quic::detail {
namespace {

using Verdict = HandshakeGate::Verdict;

// The gate is handed the time as an argument, so the tests move through lifetimes by adding to
// this value instead of sleeping.
constexpr ngtcp2_tstamp kStart = 1000 * NGTCP2_SECONDS;

sockaddr_in address(const char* ip, std::uint16_t port = 4433) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// IDs with different fills differ in every byte in use. Bytes past datalen stay unset, which does
// no harm to ngtcp2_cid_eq, as it compares datalen bytes.
ngtcp2_cid cid(std::uint8_t fill) {
    ngtcp2_cid c;
    c.datalen = 16;
    std::memset(c.data, fill, c.datalen);
    return c;
}

// A client Initial's header: fresh IDs, and a token when it comes back after a Retry.
struct Initial {
    // The header's own token field stays empty here; admit points a copy of the header at the
    // vector, so a copied Initial never refers to another object's buffer.
    ngtcp2_pkt_hd hd{};
    std::vector<std::uint8_t> token;
    explicit Initial(std::uint8_t id) {
        hd.version = NGTCP2_PROTO_VER_V1;
        hd.dcid = cid(id);
        hd.scid = cid(static_cast<std::uint8_t>(id + 1));
    }
    // After a Retry the client addresses the server by the Retry's source ID, so that ID replaces
    // the first destination ID. The result refers to this object: called on a temporary, it must
    // be copied or used within the same expression.
    Initial& with_token(std::vector<std::uint8_t> t, const ngtcp2_cid& retry_scid) {
        token = std::move(t);
        hd.dcid = retry_scid;
        return *this;
    }
};

HandshakeGate::Admission admit(HandshakeGate& gate, const Initial& initial, const sockaddr_in& from,
                               ngtcp2_tstamp now = kStart) {
    ngtcp2_pkt_hd hd = initial.hd;
    // ngtcp2_vec takes a non-const pointer, hence the cast. The bytes belong to `initial`, which
    // outlives the call.
    hd.token = ngtcp2_vec{const_cast<std::uint8_t*>(initial.token.data()), initial.token.size()};
    return gate.admit(hd, reinterpret_cast<const sockaddr*>(&from), sizeof(from), now);
}

// The token a Retry to `to` carried, for the client's first Initial `first`.
std::vector<std::uint8_t> retry_token(HandshakeGate& gate, const sockaddr_in& to, const Initial& first,
                                      const ngtcp2_cid& retry_scid, ngtcp2_tstamp now = kStart) {
    // Starts at the largest possible size and shrinks to the length make_retry_token returns; a
    // return of 0 leaves the token empty, which the check below reports.
    std::vector<std::uint8_t> token(NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN);
    token.resize(gate.make_retry_token(token.data(), reinterpret_cast<const sockaddr*>(&to), sizeof(to), retry_scid,
                                       first.hd.dcid, now));
    EXPECT_FALSE(token.empty());
    return token;
}

// `key` names the handshake: the same pointer is later given to ended to free its place.
void start(HandshakeGate& gate, const void* key, const sockaddr_in& from, bool validated) {
    gate.started(key, reinterpret_cast<const sockaddr*>(&from), sizeof(from), validated);
}

TEST(HandshakeGateTest, AValidTokenYieldsTheOriginalConnectionId) {
    HandshakeGate gate({});
    const auto client = address("192.0.2.10");
    const Initial first(1);
    const auto retry_scid = cid(9);
    auto back = Initial(3).with_token(retry_token(gate, client, first, retry_scid), retry_scid);
    const auto a = admit(gate, back, client, kStart + NGTCP2_SECONDS);
    EXPECT_EQ(a.verdict, Verdict::Start);
    EXPECT_TRUE(a.validated);
    // The returning Initial carries cid(9) as destination and cid(4) as source, so cid(1) is in
    // neither header field and has to come back by way of the token.
    EXPECT_TRUE(ngtcp2_cid_eq(&a.original_dcid, &first.hd.dcid));
}

TEST(HandshakeGateTest, TokensThatProveNothingAreInvalid) {
    const auto client = address("192.0.2.10");
    const Initial first(1);
    const auto retry_scid = cid(9);
    // Each case departs from a valid return in one respect only, so the verdict can be put down to
    // that respect.
    struct Case {
        const char* name;
        sockaddr_in from;
        ngtcp2_tstamp at;
        bool other_retry_id;
        bool altered;
    };
    const Case cases[] = {
        {"from another address", address("192.0.2.11"), kStart, false, false},
        {"from another port", address("192.0.2.10", 4434), kStart, false, false},
        {"expired", client, kStart + HandshakeGate::kTokenLifetime + NGTCP2_SECONDS, false, false},
        {"to another connection ID", client, kStart, true, false},
        {"altered", client, kStart, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new gate for each case, so no earlier case can affect the verdict.
        HandshakeGate gate({});
        auto token = retry_token(gate, client, first, retry_scid);
        if (c.altered) token.back() ^= 1;
        auto back = Initial(3).with_token(token, c.other_retry_id ? cid(10) : retry_scid);
        EXPECT_EQ(admit(gate, back, c.from, c.at).verdict, Verdict::InvalidToken);
    }
}

TEST(HandshakeGateTest, TokensStayValidAcrossAKeyChange) {
    HandshakeGate gate({});
    const auto client = address("192.0.2.10");
    const Initial first(1);
    const auto retry_scid = cid(9);
    // Keyed at kStart; the token comes just before the key changes and returns just after.
    admit(gate, Initial(5), client, kStart);
    // One second before the key's lifetime is over. The client returns 2 s later, at kStart +
    // kKeyLifetime + 1 s, with a token only 2 s old.
    const ngtcp2_tstamp made = kStart + HandshakeGate::kKeyLifetime - NGTCP2_SECONDS;
    const auto token = retry_token(gate, client, first, retry_scid, made);
    auto back = Initial(3).with_token(token, retry_scid);
    EXPECT_EQ(admit(gate, back, client, made + 2 * NGTCP2_SECONDS).verdict, Verdict::Start);
    // Two key changes later it is unreadable (and expired anyway).
    admit(gate, Initial(6), client, made + 2 * HandshakeGate::kKeyLifetime);
    EXPECT_EQ(admit(gate, back, client, made + 2 * HandshakeGate::kKeyLifetime).verdict, Verdict::InvalidToken);
}

// Admission and counting are separate steps: admit gives a verdict, and started records the
// handshake. Each group below therefore calls start after a Start verdict to bring the counts to
// the next limit.
TEST(HandshakeGateTest, BeyondTheThresholdClientsMustValidateAndBeyondTheCapsAreRefused) {
    HandshakeLimits limits;
    limits.validate_above = 3;
    limits.max_in_progress = 5;
    limits.max_per_address = 2;
    HandshakeGate gate(limits);
    // Only the addresses of these elements are used, as distinct keys; their values are not set
    // here.
    int keys[8];
    // Unvalidated: two from one address, then that address must validate.
    const auto a = address("192.0.2.1");
    EXPECT_EQ(admit(gate, Initial(1), a).verdict, Verdict::Start);
    start(gate, &keys[0], a, false);
    EXPECT_EQ(admit(gate, Initial(1), a).verdict, Verdict::Start);
    start(gate, &keys[1], a, false);
    EXPECT_EQ(admit(gate, Initial(1), a).verdict, Verdict::Retry);
    // Another address starts one more, then the threshold holds for everyone.
    const auto b = address("192.0.2.2");
    EXPECT_EQ(admit(gate, Initial(1), b).verdict, Verdict::Start);
    start(gate, &keys[2], b, false);
    // This address has no handshake of its own; the three in progress reach validate_above, so it
    // gets a Retry.
    EXPECT_EQ(admit(gate, Initial(1), address("192.0.2.3")).verdict, Verdict::Retry);
    // The two Retry verdicts took no place: only the three started handshakes count.
    EXPECT_EQ(gate.in_progress(), 3u);

    // Validated clients: address `a`'s unvalidated handshakes do not count against it.
    const auto retry_scid = cid(9);
    const Initial first(1);
    // Plays the whole round for one address: a Retry token is made for it and presented at once
    // from the same address. Nothing is recorded until start is called.
    auto validated_from = [&](const sockaddr_in& from) {
        return admit(gate, Initial(3).with_token(retry_token(gate, from, first, retry_scid), retry_scid), from).verdict;
    };
    EXPECT_EQ(validated_from(a), Verdict::Start);
    start(gate, &keys[3], a, true);
    EXPECT_EQ(validated_from(a), Verdict::Start);
    start(gate, &keys[4], a, true);
    EXPECT_EQ(validated_from(a), Verdict::Refuse) << "per-address cap";
    EXPECT_EQ(validated_from(address("192.0.2.4")), Verdict::Refuse) << "endpoint cap";

    // Ended handshakes free their places.
    gate.ended(&keys[3]);
    gate.ended(&keys[0]);
    gate.ended(&keys[2]);
    EXPECT_EQ(gate.in_progress(), 2u);
    EXPECT_EQ(validated_from(a), Verdict::Start);
    // The Start just above was not recorded, so the total is still 2 and below validate_above. Had
    // admit itself taken a place, the total would be 3 and the verdict Retry.
    EXPECT_EQ(admit(gate, Initial(1), a).verdict, Verdict::Start);
}

}  // namespace
}  // namespace quorvi::quic::detail
