/*
 * Draws bytes from OpenSSL's generator through fill, which throws on failure, and shapes them into
 * ids, integers and ICE text.
 */
#include "core/webrtc/RtcRandom.hpp"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace quorvi::webrtc {
namespace {

void fill(std::uint8_t* out, std::size_t n) {
    // RAND_bytes fails only when the system's entropy source does; nothing here can go on then.
    if (RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("OpenSSL random generator failed");
}

}  // namespace

wan::StunTransactionId random_transaction_id() {
    wan::StunTransactionId id;
    fill(id.data(), id.size());
    return id;
}

// The first byte drawn ends up as the most significant one.
std::uint64_t random_u64() {
    std::uint8_t bytes[8];
    fill(bytes, sizeof bytes);
    std::uint64_t v = 0;
    for (auto b : bytes) v = v << 8 | b;
    return v;
}

// A byte has 256 values, a multiple of 64, so the remainder favours no character: each comes from
// exactly four byte values.
std::string random_ice_text(std::size_t length) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes(length);
    fill(bytes.data(), bytes.size());
    std::string out;
    for (auto b : bytes) out += kAlphabet[b % 64];
    return out;
}

}  // namespace quorvi::webrtc
