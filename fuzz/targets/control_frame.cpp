// Fuzz target of the control-frame decoder. Whatever the bytes (up to the frame limit), decoding
// either fails with a protobuf decode error or yields an envelope that
//   - decodes the same whether given as a body or as a whole frame,
//   - encodes into a frame whose prefix is its exact encoded length, or, when that length is above
//     the frame limit, is refused by the encoder (a body near the limit can grow when re-encoded:
//     a negative enumeration value read from five bytes is written in ten),
//   - decodes back from that frame to an envelope with the same encoding, and
//   - prints a textual form that does not depend on the pairing PIN (checked for inputs up to
//     64 KiB: the form takes up to a hundred bytes per input byte, and would dominate the time of
//     large inputs).
//
// Large inputs (frames at the size limit) are stored in the corpus compressed, as name.gz.

#include "core/protocol/ControlEnvelope.hpp"
#include "core/protocol/ControlFrame.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "core/protocol/TextFormat.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quorvi::protocol;

void check(bool ok) {
    if (!ok) std::abort();
}

bool same_bytes(const SharedBytes& a, const SharedBytes& b) { return std::ranges::equal(a, b); }

constexpr std::size_t kTextFormMaxInput = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> body(data, size);
    const auto decoded = decode_control_payload(body);

    // The same bytes behind a length prefix.
    std::vector<std::uint8_t> frame(4 + size);
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    std::copy(body.begin(), body.end(), frame.begin() + 4);
    const auto from_frame = decode_control_frame(frame);

    // No stream or data channel delivers a body above the frame limit: its prefix alone is
    // refused, and an envelope decoded from it need not fit into a frame again.
    if (size > kMaxControlFrameLen) {
        check(!from_frame && from_frame.error().kind() == quorvi::QuorviError::Kind::Protocol);
        return 0;
    }

    if (!decoded) {
        check(decoded.error().kind() == quorvi::QuorviError::Kind::ProtobufDecode);
        check(decoded.error().detail().starts_with("failed to decode Protobuf message: "));
        check(!from_frame && from_frame.error() == decoded.error());
        return 0;
    }
    check(from_frame.has_value());
    check(encoded_len(*from_frame) == encoded_len(*decoded));

    const auto encoded = encode_control(*decoded);
    if (encoded_len(*decoded) > kMaxControlFrameLen) {
        check(!encoded && encoded.error().kind() == quorvi::QuorviError::Kind::Protocol);
        check(encoded.error().detail() == "control frame too large: " + std::to_string(encoded_len(*decoded)));
        return 0;
    }
    check(encoded.has_value());
    check(encoded->size() == encoded_len(*decoded) + 4);
    check(read_control_frame_len(encoded->span().first<4>()) == encoded_len(*decoded));

    // Equality by encoding, so that NaN floats compare equal to themselves.
    const auto again = decode_control_frame(encoded->span());
    check(again.has_value());
    const auto reencoded = encode_control(*again);
    check(reencoded.has_value() && same_bytes(*reencoded, *encoded));
    const auto framed = encode_control(*from_frame);
    check(framed.has_value() && same_bytes(*framed, *encoded));

    if (size > kTextFormMaxInput) return 0;
    const std::string text = to_text(*decoded);
    if (const auto* hello = std::get_if<Hello>(&decoded->payload)) {
        auto other = *decoded;
        std::get<Hello>(other.payload).pairing_pin.assign(hello->pairing_pin.empty() ? 1 : 0, 'x');
        check(to_text(other) == text);
    }
    return 0;
}
