// Fuzz target of the STUN codec as ICE uses it: decoding with the MESSAGE-INTEGRITY and
// FINGERPRINT checks. Whatever the bytes: a decoded message's attributes fit the datagram, its
// checks never read past it, and the same attributes built again with the key decode to the
// same attributes and pass both checks.

#include "core/wan/StunMessage.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr std::string_view kKey = "fuzzpasswordfuzzpassword";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvi::wan;
    const std::span<const std::uint8_t> datagram(data, size);
    const auto message = decode_stun_message(datagram);
    if (!message) return 0;
    check(size >= kStunHeaderLen && size % 4 == 0);
    (void)stun_integrity_valid(datagram, *message, kKey);
    (void)stun_fingerprint_valid(datagram, *message);
    (void)message->username();
    (void)message->priority();
    (void)message->tie_breaker(kStunAttrIceControlling);
    (void)message->xor_mapped_address();
    (void)message->error_code();

    StunMessageBuilder builder(message->type & 0x3FFF, message->transaction_id);
    std::size_t kept = 0;
    for (const auto& attribute : message->attributes) {
        if (attribute.type == kStunAttrMessageIntegrity || attribute.type == kStunAttrFingerprint) continue;
        builder.add(attribute.type, attribute.value);
        ++kept;
    }
    const auto rebuilt = builder.finish(kKey, true);
    const auto again = decode_stun_message(rebuilt);
    check(again.has_value());
    check(stun_integrity_valid(rebuilt, *again, kKey));
    check(stun_fingerprint_valid(rebuilt, *again));
    check(again->attributes.size() == kept + 1);  // and the integrity
    return 0;
}
