/*
 * Fills a registration request from the host's identity and signs it with the endpoint key. The
 * order matters: build_signed_registration sets the fields first, registration_signed_message then
 * joins the signed ones into one text, and the signature over that text goes in last.
 */
#include "core/wan/CoordRegistration.hpp"

#include "core/identity/DeviceIdentity.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "core/wan/CoordClient.hpp"

#include <fmt/format.h>

namespace quorvi::wan {

std::string registration_signed_message(std::string_view device_code, std::string_view endpoint_id,
                                        std::string_view ticket, std::uint64_t timestamp_ms,
                                        std::string_view pin_proof_hex) {
    // An empty proof drops its separator too, so the text ends with the timestamp and not with a
    // bare ":".
    if (pin_proof_hex.empty()) {
        return fmt::format("{}{}:{}:{}:{}", protocol::kRegisterWithoutProofPrefix, device_code, endpoint_id, ticket,
                           timestamp_ms);
    }
    return fmt::format("{}{}:{}:{}:{}:{}", protocol::kRegisterWithProofPrefix, device_code, endpoint_id, ticket,
                       timestamp_ms, pin_proof_hex);
}

CoordRegisterReq build_signed_registration(const identity::DeviceIdentity& identity, std::string ticket,
                                           std::string_view access_pin, std::uint64_t timestamp_ms) {
    const auto& key = identity.p2p_secret;
    CoordRegisterReq req;
    req.device_code = identity.device_code;
    req.device_id = identity.device_id;
    req.device_name = identity.device_name;
    req.endpoint_id = identity::public_key_text(key.public_key());
    req.pubkey_hex = identity::to_hex(key.public_key());
    // The proof opens the PIN to an offline search: it never goes over unverified TLS.
    if (!identity.wan_config.allow_insecure_tls) req.pin_proof_hex = compute_pin_proof_hex(identity.device_code, access_pin);
    req.ticket = std::move(ticket);
    req.timestamp_ms = timestamp_ms;
    // Built from req, since the ticket parameter has been moved from and the signature must cover
    // the exact values sent. Changing one of these fields afterwards would invalidate it;
    // device_id, device_name and pubkey_hex are not in the signed text.
    const auto message = registration_signed_message(req.device_code, req.endpoint_id, req.ticket, req.timestamp_ms,
                                                     req.pin_proof_hex);
    req.signature_hex = identity::to_hex(key.sign(identity::as_bytes(message)));
    return req;
}

}  // namespace quorvi::wan
