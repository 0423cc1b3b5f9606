// Fuzz target of the relay frame decoder: every input is one WebSocket message as a relay or a
// client receives it. A decoded frame encodes back to exactly the same bytes, and a send frame
// turns into a recv frame that decodes to the same packets.

#include "core/p2p/RelayFrame.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>
#include <vector>

namespace {

using namespace quorvi::p2p;

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::uint8_t> reencode(const RelayFrame& frame) {
    if (const auto* c = std::get_if<RelayChallengeFrame>(&frame)) return encode_relay_challenge(c->challenge);
    if (const auto* l = std::get_if<RelayLoginFrame>(&frame)) return encode_relay_login(*l);
    if (std::holds_alternative<RelayLoginOkFrame>(frame)) return encode_relay_login_ok();
    const auto& p = std::get<RelayPacketsFrame>(frame);
    const auto packets = relay_packets(p);
    auto encoded = encode_relay_packets(p.type, p.peer, packets);
    check(encoded.has_value());
    return *encoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const auto frame = decode_relay_frame(input);
    if (!frame) return 0;
    const auto again = reencode(*frame);
    check(std::equal(again.begin(), again.end(), input.begin(), input.end()));

    if (const auto* p = std::get_if<RelayPacketsFrame>(&*frame)) {
        RelayKey source;
        source.fill(0x42);
        const auto recv = relay_recv_from_send(*p, source);
        const auto decoded = decode_relay_frame(recv);
        check(decoded.has_value());
        const auto& forwarded = std::get<RelayPacketsFrame>(*decoded);
        check(forwarded.type == RelayFrameType::recv && forwarded.peer == source);
        check(std::ranges::equal(forwarded.packets, p->packets));
    }
    return 0;
}
