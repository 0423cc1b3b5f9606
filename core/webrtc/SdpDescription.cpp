/*
 * Turns the struct's fields into SDP text in one go, session lines first and then a single
 * data-channel section, and writes the values as they stand, without checking them.
 */
#include "core/webrtc/SdpDescription.hpp"

#include <fmt/format.h>

namespace quorvi::webrtc {

std::string SdpDescription::to_sdp() const {
    std::string out;
    const auto line = [&out](std::string_view text) {
        out += text;
        out += "\r\n";
    };
    line("v=0");
    line(fmt::format("o=- {} 2 IN IP4 127.0.0.1", session_id));
    line("s=-");
    line("t=0 0");
    // The group names the same `mid` as the section's a=mid line below; the two must agree for the
    // bundle to refer to it.
    if (bundle) line(fmt::format("a=group:BUNDLE {}", mid));
    line("m=application 9 UDP/DTLS/SCTP webrtc-datachannel");
    line("c=IN IP4 0.0.0.0");
    line(fmt::format("a=ice-ufrag:{}", ice_ufrag));
    line(fmt::format("a=ice-pwd:{}", ice_pwd));
    line(fmt::format("a=fingerprint:sha-256 {}", format_fingerprint(fingerprint)));
    line(setup == DtlsSetup::Passive  ? "a=setup:passive"
         : setup == DtlsSetup::Active ? "a=setup:active"
                                      : "a=setup:actpass");
    line(fmt::format("a=mid:{}", mid));
    line(fmt::format("a=sctp-port:{}", sctp_port));
    line(fmt::format("a=max-message-size:{}", max_message_size));
    for (const auto& candidate : candidates) line("a=" + format_ice_candidate(candidate));
    line("a=end-of-candidates");
    return out;
}

}  // namespace quorvi::webrtc
