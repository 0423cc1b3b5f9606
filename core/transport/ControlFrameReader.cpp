/*
 * Reads a frame in stages: the prefix, whose length is checked before any body memory is
 * allocated, then the body in growing pieces, each filled before the buffer grows again, and last
 * the decoding.
 */
#include "core/transport/ControlFrameReader.hpp"

#include "core/protocol/ControlFrame.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace quorvi::transport {

namespace asio = boost::asio;

std::size_t next_control_body_size(std::size_t filled, std::size_t total) noexcept {
    // A 200 KiB body grows to 64, 128, then 200 KiB. The max covers the start, where doubling 0
    // would make no progress.
    return std::min(total, std::max(kControlFrameFirstPiece, filled * 2));
}

asio::awaitable<Result<protocol::ControlEnvelope>> read_control_frame(BackendRecvStream& recv, std::uint32_t limit) {
    std::array<std::uint8_t, protocol::kControlFramePrefixLen> prefix{};
    if (auto r = co_await recv.read_exact(prefix); !r) co_return fail(r.error());
    const auto announced = protocol::read_control_frame_len(prefix, limit);
    if (!announced) co_return fail(announced.error());
    const std::uint32_t len = *announced;

    std::vector<std::uint8_t> body;
    // A length of 0 skips the loop and decodes an empty body.
    while (body.size() < len) {
        const std::size_t filled = body.size();
        const std::size_t next = next_control_body_size(filled, len);
        body.reserve(next);  // exactly this much: resize alone may over-allocate
        body.resize(next);
        if (auto r = co_await recv.read_exact(std::span(body).subspan(filled)); !r) co_return fail(r.error());
    }
    co_return protocol::decode_control_payload(body);
}

}  // namespace quorvi::transport
