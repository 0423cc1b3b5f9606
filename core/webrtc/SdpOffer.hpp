#pragma once

// The SDP offer of a browser's data-channel-only peer connection (RFC 8866, RFC 8841): one
// "m=application ... UDP/DTLS/SCTP webrtc-datachannel" section with its ICE credentials, DTLS
// fingerprint and role, SCTP port and message size, and any candidates already gathered.

#include "core/webrtc/IceCandidate.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::webrtc {

enum class DtlsSetup { ActPass, Active, Passive };

using CertificateFingerprint = std::array<std::uint8_t, 32>;

struct SdpOffer {
    std::string ice_ufrag;
    std::string ice_pwd;
    bool ice_lite = false;
    CertificateFingerprint fingerprint{};
    DtlsSetup setup = DtlsSetup::ActPass;
    std::string mid = "0";
    bool bundle = false;
    std::uint16_t sctp_port = 5000;
    std::uint32_t max_message_size = 65536;  // RFC 8841's default when the attribute is missing
    std::vector<IceCandidate> candidates;
};

// Parses the offer. Unknown attributes and lines are skipped; TCP candidates and unresolved
// names are skipped. Errors: a line that is not "<letter>=<value>", no "v=0" first, no data-channel
// section, another media section, missing or malformed ICE credentials, no SHA-256 fingerprint.
std::expected<SdpOffer, std::string> parse_sdp_offer(std::string_view text);

// Reads "AB:CD:..." (32 colon-separated hex bytes, either case).
std::expected<CertificateFingerprint, std::string> parse_fingerprint(std::string_view text);

// Writes "AB:CD:..." in upper case.
std::string format_fingerprint(const CertificateFingerprint& fingerprint);

}  // namespace quorvi::webrtc
