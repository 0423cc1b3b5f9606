// Fuzz target of the STUN Binding Response reader. The first 12 bytes are the transaction id of
// the pending request, the rest the datagram. Whatever the bytes, an accepted datagram has the
// response header with that id, and the address it yields reads back the same from the response
// a responder builds around it. The same bytes also go through the responder's request reader.

#include "core/wan/StunMessage.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

using quorvi::wan::kStunMagicCookie;
using quorvi::wan::StunTransactionId;

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 12) return 0;
    StunTransactionId txid;
    std::copy(data, data + 12, txid.begin());
    const std::span<const std::uint8_t> datagram(data + 12, size - 12);

    if (const auto request = quorvi::wan::parse_stun_binding_request(datagram)) {
        check(std::equal(request->begin(), request->end(), datagram.begin() + 8));
    }
    const auto mapped = quorvi::wan::parse_stun_binding_response(datagram, txid);
    if (!mapped) return 0;
    check(datagram.size() >= 24 && datagram[0] == 0x01 && datagram[1] == 0x01);
    check(std::equal(kStunMagicCookie.begin(), kStunMagicCookie.end(), datagram.begin() + 4));
    check(std::equal(txid.begin(), txid.end(), datagram.begin() + 8));
    check(20u + (datagram[2] << 8 | datagram[3]) <= datagram.size());
    check(quorvi::wan::parse_stun_binding_response(quorvi::wan::build_stun_binding_response(txid, *mapped), txid) ==
          mapped);
    return 0;
}
