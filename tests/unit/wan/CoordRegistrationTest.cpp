// The signed registration: both message forms, and a signature that verifies over exactly that
// message with the endpoint key. The coordination fixture checks the same requests on its own.

#include "core/identity/DeviceIdentity.hpp"
#include "core/wan/CoordClient.hpp"
#include "core/wan/CoordRegistration.hpp"

#include <gtest/gtest.h>

namespace quorvi::wan {
namespace {

TEST(CoordRegistrationTest, MessageForms) {
    EXPECT_EQ(registration_signed_message("123456789", "ab", "quorvi://t", 1700000000123, "ff"),
              "quorvi-reg-v1-p:123456789:ab:quorvi://t:1700000000123:ff");
    EXPECT_EQ(registration_signed_message("12345", "ab", "", 0, ""), "quorvi-reg-v1-n:12345:ab::0");
}

TEST(CoordRegistrationTest, SignedWithTheEndpointKeyInBothForms) {
    auto identity = identity::DeviceIdentity::generate("Studio");
    ASSERT_TRUE(identity);
    identity->device_code = "123456789";
    const auto with_proof = build_signed_registration(*identity, "quorvi://abc", " 246810 ", 1700000000123);
    EXPECT_EQ(with_proof.device_code, "123456789");
    EXPECT_EQ(with_proof.device_id, identity->device_id);
    EXPECT_EQ(with_proof.device_name, "Studio");
    EXPECT_EQ(with_proof.endpoint_id, identity::to_hex(identity->p2p_secret.public_key()));
    EXPECT_EQ(with_proof.pubkey_hex, with_proof.endpoint_id);
    EXPECT_EQ(with_proof.pin_proof_hex, compute_pin_proof_hex("123456789", "246810"));
    EXPECT_EQ(with_proof.timestamp_ms, 1700000000123u);
    EXPECT_EQ(with_proof.to_json()->find("246810"), std::string::npos);

    identity->device_code = "12345";  // not nine digits: no proof, the short form
    const auto without = build_signed_registration(*identity, "quorvi://abc", "246810", 5);
    EXPECT_EQ(without.pin_proof_hex, "");

    identity->device_code = "123456789";  // the proof is never sent over unverified TLS
    identity->wan_config.allow_insecure_tls = true;
    const auto insecure = build_signed_registration(*identity, "quorvi://abc", "246810", 5);
    EXPECT_EQ(insecure.pin_proof_hex, "");

    const auto& key = identity->p2p_secret.public_key();
    for (const auto* req : {&with_proof, &without, &insecure}) {
        const auto message = registration_signed_message(req->device_code, req->endpoint_id, req->ticket,
                                                         req->timestamp_ms, req->pin_proof_hex);
        const auto sig = identity::from_hex(req->signature_hex);
        ASSERT_TRUE(sig && sig->size() == 64);
        EXPECT_EQ(req->signature_hex.size(), 128u);
        EXPECT_TRUE(identity::ed25519_verify_strict(key, identity::as_bytes(message),
                                                    std::span<const std::uint8_t, 64>(sig->data(), 64)));
        const auto other = registration_signed_message(req->device_code, req->endpoint_id, req->ticket + "x",
                                                       req->timestamp_ms, req->pin_proof_hex);
        EXPECT_FALSE(identity::ed25519_verify_strict(key, identity::as_bytes(other),
                                                     std::span<const std::uint8_t, 64>(sig->data(), 64)));
    }
}

}  // namespace
}  // namespace quorvi::wan
