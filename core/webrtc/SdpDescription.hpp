#pragma once

// Our SDP description of a data-channel session, mostly the answer to a browser's offer: our ICE
// credentials (full ICE), our certificate's fingerprint and DTLS role ("active" or "passive" in an
// answer, "actpass" in an offer), the SCTP port and message size, every local candidate and
// "a=end-of-candidates" (the description is sent once all candidates are known).

#include "core/webrtc/IceCandidate.hpp"
#include "core/webrtc/SdpOffer.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvi::webrtc {

struct SdpDescription {
    std::uint64_t session_id = 0;
    std::string ice_ufrag;
    std::string ice_pwd;
    CertificateFingerprint fingerprint{};
    DtlsSetup setup = DtlsSetup::Active;
    std::string mid = "0";
    bool bundle = false;
    std::uint16_t sctp_port = 5000;
    std::uint32_t max_message_size = 262144;
    std::vector<IceCandidate> candidates;

    std::string to_sdp() const;
};

}  // namespace quorvi::webrtc
