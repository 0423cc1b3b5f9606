// Sealed control messages: the body codec (a table of encodings and of refused bodies), sealing
// between two endpoint keys, and the classification of what arrives on the endpoint's socket.

#include "core/p2p/DatagramKind.hpp"
#include "core/p2p/SealedMessage.hpp"
#include "core/wan/StunMessage.hpp"

#include <gtest/gtest.h>

namespace quorvi::p2p {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;

TxId txid_of(std::uint8_t b) {
    TxId t;
    t.fill(b);
    return t;
}

// Joins pieces so that a case reads as type byte, transaction id, rest. Mind the brackets in the
// tables: Bytes(11, 0) is eleven zeros, while {0x03, 33} is two bytes.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One body and its exact wire form, checked in both directions, so the bytes must be the very ones
// the encoder produces and not merely some that decode.
struct BodyCase {
    const char* name;
    SealedBody body;
    Bytes bytes;
};

TEST(SealedBodyTest, EncodesAndDecodesExactly) {
    const Bytes tx(12, 0xAB);
    // The first byte is the type: 1 ping, 2 pong, 3 call-me. An address is a family byte (4 or 6,
    // or 0 for none in a pong), the address and the port with its high byte first, so 40000
    // becomes 0x9C 0x40. A ping's length counts the whole body: 13 is type and transaction id
    // alone, and more is zero padding.
    const std::vector<BodyCase> cases = {
        {"ping padded to the longest pong", SealedPing{txid_of(0xAB), kPingBodyLen},
         cat({{0x01}, tx, Bytes(kPingBodyLen - 13, 0)})},
        {"ping without padding", SealedPing{txid_of(0xAB), 13}, cat({{0x01}, tx})},
        {"pong seen over IPv4", SealedPong{txid_of(0xAB), udp::endpoint(make_address("100.64.1.2"), 40000)},
         cat({{0x02}, tx, {0x04, 100, 64, 1, 2, 0x9C, 0x40}})},
        {"pong seen over IPv6", SealedPong{txid_of(0xAB), udp::endpoint(make_address("2001:470::1"), 1)},
         cat({{0x02}, tx, {0x06, 0x20, 0x01, 0x04, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}})},
        {"pong of a relayed ping", SealedPong{txid_of(0xAB), std::nullopt}, cat({{0x02}, tx, {0x00}})},
        {"call-me without candidates", SealedCallMe{}, {0x03, 0x00}},
        {"call-me with two", SealedCallMe{{udp::endpoint(make_address("10.0.0.7"), 7842),
                                          udp::endpoint(make_address("100.64.0.9"), 65535)}},
         {0x03, 0x02, 0x04, 10, 0, 0, 7, 0x1E, 0xA2, 0x04, 100, 64, 0, 9, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_sealed_body(c.body), c.bytes);
        auto decoded = decode_sealed_body(c.bytes);
        ASSERT_TRUE(decoded) << sealed_body_error_text(decoded.error());
        // For a ping this compares the body length too, which the decoder can only take from the
        // size of the input.
        EXPECT_EQ(*decoded, c.body);
    }
}

TEST(SealedBodyTest, RefusesMalformedBodies) {
    const Bytes tx(12, 0x01);
    Bytes thirty_three{0x03, 33};
    // The count byte says 33 and 33 well-formed entries of 7 bytes follow, so nothing but the
    // limit on candidates can refuse this body.
    for (int i = 0; i < 33; ++i) thirty_three.insert(thirty_three.end(), {0x04, 10, 0, 0, 1, 0, 80});
    // Types 0 and 4 lie just outside the known range. A ping needs 13 bytes and zero padding, a
    // pong address needs a known family and a port other than 0, and bytes left over after a
    // complete body are refused too.
    const std::vector<std::pair<Bytes, SealedBodyError>> cases = {
        {{}, SealedBodyError::empty},
        {{0x00}, SealedBodyError::unknown_type},
        {{0x04, 0x00}, SealedBodyError::unknown_type},
        {cat({{0x01}, Bytes(11, 0)}), SealedBodyError::bad_length},
        {cat({{0x01}, tx, {0, 0, 1}}), SealedBodyError::bad_padding},
        {cat({{0x02}, tx}), SealedBodyError::bad_length},
        {cat({{0x02}, tx, {0x04, 1, 2, 3}}), SealedBodyError::bad_length},
        {cat({{0x02}, tx, {0x05, 1, 2, 3, 4, 0, 1}}), SealedBodyError::bad_address},
        {cat({{0x02}, tx, {0x04, 1, 2, 3, 4, 0, 0}}), SealedBodyError::bad_address},
        {cat({{0x02}, tx, {0x04, 1, 2, 3, 4, 0, 1, 0}}), SealedBodyError::bad_length},
        {cat({{0x02}, tx, {0x00, 0x00}}), SealedBodyError::bad_address},
        {{0x03}, SealedBodyError::bad_length},
        {{0x03, 0x01}, SealedBodyError::bad_length},
        {{0x03, 0x00, 0x04}, SealedBodyError::bad_length},
        {thirty_three, SealedBodyError::too_many},
    };
    for (const auto& [bytes, error] : cases) {
        auto decoded = decode_sealed_body(bytes);
        ASSERT_FALSE(decoded) << ::testing::PrintToString(bytes);
        EXPECT_EQ(decoded.error(), error) << ::testing::PrintToString(bytes);
    }
}

TEST(SealedBodyTest, CallMeCarriesAtMost32AndMappedAddressesAsIpv4) {
    SealedCallMe many;
    for (int i = 0; i < 40; ++i) {
        // The numbered ports tell the candidates apart, and the mapped form makes the encoder
        // convert each address to IPv4.
        many.candidates.emplace_back(make_address("::ffff:100.64.0.1"), static_cast<std::uint16_t>(1000 + i));
    }
    auto decoded = decode_sealed_body(encode_sealed_body(many));
    ASSERT_TRUE(decoded);
    const auto& call = std::get<SealedCallMe>(*decoded);
    // The encoder cuts a long list instead of failing, because the decoder would refuse the whole
    // message if it held more. Port 1000 at the front shows that the first candidate is not among
    // the eight cut.
    ASSERT_EQ(call.candidates.size(), kMaxCallMeCandidates);
    EXPECT_EQ(call.candidates.front(), udp::endpoint(make_address("100.64.0.1"), 1000));
}

// An IPv4-mapped IPv6 address on the wire decodes as the IPv4 address it stands for, so that a
// decoded body encodes to bytes that decode to the same value.
TEST(SealedBodyTest, MappedAddressOnTheWireDecodesAsIpv4) {
    const Bytes tx(12, 0x5A);
    // Family 6 with ten zero bytes and two 0xFF, then the four IPv4 bytes and the port: 19 bytes
    // for what takes 7 as family 4.
    const Bytes mapped = {0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 95, 96, 0, 150, 0xAE, 0x34};
    const udp::endpoint v4(make_address("95.96.0.150"), 0xAE34);
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"pong", cat({{0x02}, tx, mapped})},
        {"call-me", cat({{0x03, 0x01}, mapped})},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const auto decoded = decode_sealed_body(bytes);
        ASSERT_TRUE(decoded) << sealed_body_error_text(decoded.error());
        const auto* pong = std::get_if<SealedPong>(&*decoded);
        const auto* call = std::get_if<SealedCallMe>(&*decoded);
        // Each case decodes to one of the two types, so exactly one pointer is set and the other
        // branch is not evaluated.
        const auto address = pong != nullptr ? *pong->seen : call->candidates.at(0);
        EXPECT_EQ(address, v4);
        EXPECT_TRUE(address.address().is_v4());
        // The second encoding uses the short IPv4 form, so its bytes differ from the input. Only
        // the decoded values can be compared.
        const auto again = decode_sealed_body(encode_sealed_body(*decoded));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *decoded);
    }
}

// A ping's source address can be forged, so an answer longer than the ping would let a small
// datagram trigger a larger one elsewhere. The longest pong carries an IPv6 address: 1 + 12 + 1 +
// 16 + 2 = 32 bytes.
TEST(SealedBodyTest, NoPongIsLongerThanTheDefaultPing) {
    const auto ping = encode_sealed_body(SealedPing{});
    const auto pong = encode_sealed_body(SealedPong{{}, udp::endpoint(make_address("2001:470::1"), 65535)});
    EXPECT_LE(pong.size(), ping.size());
}

// Two boxes for the two ends of one pair, each made from its own secret and the other's public
// key. Members are initialised in the order declared, so the keys have to stay above the boxes.
class SealedBoxTest : public ::testing::Test {
protected:
    identity::Ed25519SecretKey alice = identity::generate_p2p_secret();
    identity::Ed25519SecretKey bob = identity::generate_p2p_secret();
    SealedBox alice_to_bob = *SealedBox::between(alice, bob.public_key());
    SealedBox bob_from_alice = *SealedBox::between(bob, alice.public_key());
    Bytes body = encode_sealed_body(SealedPing{txid_of(7)});
};

TEST_F(SealedBoxTest, OnlyThePeerOpensWhatWasSealedForIt) {
    const auto sealed = alice_to_bob.seal(body);
    EXPECT_EQ(sealed.size(), body.size() + kSealedOverhead);
    EXPECT_EQ(classify_datagram(sealed), DatagramKind::Sealed);
    // The sender's key can be read without opening the message, so a receiver can use it to choose
    // the box to open with.
    EXPECT_EQ(sealed_sender(sealed), alice.public_key());
    std::array<std::uint8_t, kSealedNonceLen> nonce{};
    // Besides the body, open() hands back the nonce, which travels unencrypted from byte 38 on.
    EXPECT_EQ(bob_from_alice.open(sealed, &nonce), body);
    EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), sealed.begin() + 38));

    // A third endpoint cannot read it, even claiming to be Bob's peer.
    const auto carol = identity::generate_p2p_secret();
    // Carol's box names Alice as the peer, which matches the sender in the message, so it is
    // Carol's own secret that makes this fail.
    EXPECT_FALSE(SealedBox::between(carol, alice.public_key())->open(sealed));
    // Alice's own box does not open her message either (it expects Bob as sender).
    EXPECT_FALSE(alice_to_bob.open(sealed));
    // Two seals of one body differ (fresh nonces).
    EXPECT_NE(alice_to_bob.seal(body), sealed);
}

TEST_F(SealedBoxTest, AnyChangedByteFailsToOpen) {
    const auto sealed = alice_to_bob.seal(body);
    // Starts behind the magic, which marks a datagram as sealed. Every later byte is covered,
    // including the sender's key and the nonce that travel in the clear.
    for (std::size_t i = kSealedMagic.size(); i < sealed.size(); ++i) {
        auto bad = sealed;
        bad[i] ^= 0x01;
        EXPECT_FALSE(bob_from_alice.open(bad)) << "byte " << i;
    }
    EXPECT_FALSE(bob_from_alice.open(std::span(sealed).first(sealed.size() - 1)));
    // One byte less than an empty message takes. The length has to be checked before the overhead
    // is subtracted, or the unsigned size would wrap around.
    EXPECT_FALSE(bob_from_alice.open(std::span(sealed).first(kSealedOverhead - 1)));
}

TEST_F(SealedBoxTest, AnEmptyBodySealsAndOpens) {
    const auto sealed = alice_to_bob.seal({});
    EXPECT_EQ(sealed.size(), kSealedOverhead);
    // Success with an empty body is not the same as failure: callers must test whether there is a
    // result, not whether it has bytes.
    EXPECT_EQ(bob_from_alice.open(sealed), Bytes{});
}

TEST(SealedBoxKeys, KeysWithoutAnX25519FormGiveNoBox) {
    const auto alice = identity::generate_p2p_secret();
    identity::Ed25519PublicKey identity_point{};
    // With a small-order point the shared secret would not depend on Alice's key, so anybody could
    // compute it. between() therefore returns no box, and its result needs a check before use when
    // the key comes from outside.
    identity_point[0] = 1;  // the neutral element: a small-order point
    EXPECT_FALSE(SealedBox::between(alice, identity_point));
    identity::Ed25519PublicKey not_a_point;
    not_a_point.fill(0xFF);
    EXPECT_FALSE(SealedBox::between(alice, not_a_point));
}

TEST(DatagramKindTest, TellsStunSealedAndQuicApart) {
    wan::StunTransactionId tx{};
    tx.fill(0x5A);
    const auto stun_request = wan::build_stun_binding_request(tx);
    const auto stun_response = wan::build_stun_binding_response(tx, udp::endpoint(make_address("100.64.0.1"), 9));
    Bytes quic_long(1200, 0);
    // QUIC sets bit 0x40 in the first byte of long and short headers alike; 0xC3 has the
    // long-header bit 0x80 as well, 0x43 does not.
    quic_long[0] = 0xC3;
    Bytes quic_short(40, 0x11);
    quic_short[0] = 0x43;
    // A short-header packet whose bytes 4 to 7 happen to equal the STUN cookie stays QUIC (fixed bit set).
    Bytes quic_cookie = {0x41, 0, 0, 0, 0x21, 0x12, 0xA4, 0x42};
    quic_cookie.resize(40, 0);
    Bytes magic_only(kSealedMagic.begin(), kSealedMagic.end());
    // Quic is also the answer for whatever matches nothing else: an empty datagram, or a STUN
    // request cut to 19 bytes, one short of the STUN header. The magic alone already counts as
    // Sealed, so that kind says nothing about the length, and open() has to refuse what is too
    // short.
    const std::vector<std::pair<Bytes, DatagramKind>> cases = {
        {Bytes(stun_request.begin(), stun_request.end()), DatagramKind::Stun},
        {stun_response, DatagramKind::Stun},
        {quic_long, DatagramKind::Quic},
        {quic_short, DatagramKind::Quic},
        {quic_cookie, DatagramKind::Quic},
        {{}, DatagramKind::Quic},
        {Bytes(stun_request.begin(), stun_request.begin() + 19), DatagramKind::Quic},
        {magic_only, DatagramKind::Sealed},
    };
    for (const auto& [bytes, kind] : cases) {
        EXPECT_EQ(classify_datagram(bytes), kind) << ::testing::PrintToString(bytes);
    }
    // With this bit clear, the first byte of a sealed message differs from that of a QUIC packet
    // with the fixed bit set, so a new magic has to keep it clear.
    EXPECT_EQ(kSealedMagic[0] & 0x40, 0);
}

}  // namespace
}  // namespace quorvi::p2p
