// Fuzz target of the STUN Binding Response reader. The first 12 bytes are the transaction id of
// the pending request, the rest the datagram. Whatever the bytes, an accepted datagram has the
// response header with that id, and the address it yields reads back the same from a response
// built around it.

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

// A response holding one XOR-MAPPED-ADDRESS for `ep`.
std::vector<std::uint8_t> response_for(const boost::asio::ip::udp::endpoint& ep, const StunTransactionId& txid) {
    std::vector<std::uint8_t> ip;
    if (ep.address().is_v4()) {
        const auto b = ep.address().to_v4().to_bytes();
        ip.assign(b.begin(), b.end());
    } else {
        const auto b = ep.address().to_v6().to_bytes();
        ip.assign(b.begin(), b.end());
    }
    std::vector<std::uint8_t> mask(kStunMagicCookie.begin(), kStunMagicCookie.end());
    mask.insert(mask.end(), txid.begin(), txid.end());
    const auto value_len = static_cast<std::uint8_t>(4 + ip.size());
    std::vector<std::uint8_t> out = {0x01, 0x01, 0x00, static_cast<std::uint8_t>(4 + value_len)};
    out.insert(out.end(), kStunMagicCookie.begin(), kStunMagicCookie.end());
    out.insert(out.end(), txid.begin(), txid.end());
    const auto port = static_cast<std::uint16_t>(ep.port() ^ 0x2112);
    out.insert(out.end(), {0x00, 0x20, 0x00, value_len, 0x00, static_cast<std::uint8_t>(ip.size() == 4 ? 1 : 2),
                           static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)});
    for (std::size_t i = 0; i < ip.size(); ++i) out.push_back(ip[i] ^ mask[i]);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 12) return 0;
    StunTransactionId txid;
    std::copy(data, data + 12, txid.begin());
    const std::span<const std::uint8_t> datagram(data + 12, size - 12);

    const auto mapped = quorvi::wan::parse_stun_binding_response(datagram, txid);
    if (!mapped) return 0;
    check(datagram.size() >= 24 && datagram[0] == 0x01 && datagram[1] == 0x01);
    check(std::equal(kStunMagicCookie.begin(), kStunMagicCookie.end(), datagram.begin() + 4));
    check(std::equal(txid.begin(), txid.end(), datagram.begin() + 8));
    check(20u + (datagram[2] << 8 | datagram[3]) <= datagram.size());
    check(quorvi::wan::parse_stun_binding_response(response_for(*mapped, txid), txid) == mapped);
    return 0;
}
