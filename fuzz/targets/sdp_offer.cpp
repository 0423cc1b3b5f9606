// Fuzz target of the SDP offer reader and the candidate parser. Whatever the text: an accepted
// offer has its credentials and candidates in their allowed forms, and an answer written from it
// reads back with the same values; a candidate that parses writes back to itself.

#include "core/webrtc/SdpDescription.hpp"
#include "core/webrtc/SdpOffer.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvi::webrtc;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto candidate = parse_ice_candidate(text)) {
        check(parse_ice_candidate(format_ice_candidate(*candidate)) == candidate);
    }
    const auto offer = parse_sdp_offer(text);
    if (!offer) return 0;
    check(offer->ice_ufrag.size() >= 4 && offer->ice_pwd.size() >= 22);
    SdpDescription answer;
    answer.ice_ufrag = offer->ice_ufrag;
    answer.ice_pwd = offer->ice_pwd;
    answer.fingerprint = offer->fingerprint;
    answer.setup = DtlsSetup::Passive;
    answer.mid = offer->mid;
    answer.candidates = offer->candidates;
    const auto back = parse_sdp_offer(answer.to_sdp());
    check(back.has_value());
    check(back->ice_ufrag == offer->ice_ufrag && back->ice_pwd == offer->ice_pwd);
    check(back->fingerprint == offer->fingerprint && back->candidates == offer->candidates);
    return 0;
}
