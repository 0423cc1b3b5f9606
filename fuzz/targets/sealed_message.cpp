// Fuzz target of the sealed control messages: every input is one datagram as the endpoint's socket
// or a relay delivers it. It is classified, read as a body (a decoded body encodes to a body that
// decodes to the same value), and opened with a fixed pair of endpoint keys (the seed corpus holds
// datagrams sealed between them), whose opened body is decoded in turn.

#include "core/p2p/DatagramKind.hpp"
#include "core/p2p/SealedMessage.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using namespace quorvi::p2p;

void check(bool ok) {
    if (!ok) std::abort();
}

quorvi::identity::Ed25519SecretKey fixed_key(std::uint8_t fill) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(fill);
    return quorvi::identity::Ed25519SecretKey::from_secret_bytes(seed);
}

// Bob's box for datagrams that Alice (seed 0x01) sealed to Bob (seed 0x02).
const SealedBox& bob_from_alice() {
    static const SealedBox box = *SealedBox::between(fixed_key(0x02), fixed_key(0x01).public_key());
    return box;
}

void check_body(std::span<const std::uint8_t> bytes) {
    const auto body = decode_sealed_body(bytes);
    if (!body) return;
    const auto again = decode_sealed_body(encode_sealed_body(*body));
    check(again.has_value() && *again == *body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const auto kind = classify_datagram(input);
    check_body(input);
    if (kind == DatagramKind::Sealed) {
        if (const auto opened = bob_from_alice().open(input)) check_body(*opened);
    }
    return 0;
}
