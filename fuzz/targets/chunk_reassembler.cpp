// Fuzz target of the data-channel reassembler.
//
// The input starts with one byte that picks the reassembler's bounds: the defaults when its low
// bit is clear, else small ones (8 partial messages, 300,000 buffered bytes, stale ones swept above
// 4 held) so that eviction and the stale sweep are reached quickly. Then comes a stream of records, each: one control byte, a 16-bit big-endian
// length, then that many bytes of one received piece (fewer when the input ends). Control bits 0-2
// pick how far the clock moves before the piece; when bits 4-7 are all set, the next byte N follows
// the length and N * 1024 filler bytes are appended to the piece, so large messages are reachable
// from small inputs. The reassembler's bounds are checked after every piece.
//
// Then the input (its first 255,000 bytes), repeated up to a length chosen by its first byte, is
// split into pieces and pushed in a shuffled order with repeats into a fresh reassembler: it must
// come back exactly once, unchanged.

#include "core/protocol/ChunkReassembler.hpp"
#include "core/protocol/DcChunk.hpp"
#include "core/protocol/ProtocolConstants.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

using quorvi::protocol::ChunkReassembler;
using quorvi::protocol::DcChunkHeader;
using Clock = ChunkReassembler::Clock;

void check(bool ok) {
    if (!ok) std::abort();
}

void check_bounds(const ChunkReassembler& r, const ChunkReassembler::Bounds& bounds) {
    check(r.partial_count() <= bounds.max_partials);
    check(r.buffered_bytes() <= bounds.max_buffered_bytes);
}

constexpr std::chrono::milliseconds kSteps[8] = {
    std::chrono::milliseconds(0),    std::chrono::milliseconds(1),    std::chrono::milliseconds(100),
    std::chrono::milliseconds(1000), std::chrono::milliseconds(3000), std::chrono::milliseconds(7999),
    std::chrono::milliseconds(8000), std::chrono::milliseconds(60000),
};

void replay_pieces(std::span<const std::uint8_t> in) {
    if (in.empty()) return;
    ChunkReassembler::Bounds bounds;
    if (in[0] & 1) {
        bounds.sweep_above = 4;
        bounds.max_partials = 8;
        bounds.max_buffered_bytes = 300000;
    }
    ChunkReassembler r(bounds);
    Clock::time_point now{};
    std::size_t at = 1;
    std::vector<std::uint8_t> piece;
    while (at + 3 <= in.size()) {
        const std::uint8_t control = in[at];
        std::size_t len = (std::size_t{in[at + 1]} << 8) | in[at + 2];
        at += 3;
        std::size_t filler = 0;
        if ((control & 0xF0) == 0xF0 && at < in.size()) {
            filler = std::size_t{in[at]} * 1024;
            ++at;
        }
        len = std::min(len, in.size() - at);
        piece.assign(in.begin() + static_cast<std::ptrdiff_t>(at),
                     in.begin() + static_cast<std::ptrdiff_t>(at + len));
        piece.resize(piece.size() + filler, 0x5A);
        at += len;
        now += kSteps[control & 0x07];

        const auto header = DcChunkHeader::parse(piece);
        const auto out = r.push(piece, now);
        check_bounds(r, bounds);
        if (!header || header->count == 0 || header->index >= header->count) {
            check(!out);
            continue;
        }
        if (header->count == 1) {
            check(out && out->kind == header->kind &&
                  std::equal(out->data.begin(), out->data.end(), piece.begin() + 9, piece.end()));
        } else if (out) {
            check(out->kind == header->kind);
            check(out->data.size() <= quorvi::protocol::dc_message_limit(header->kind));
        }
    }
}

void round_trip(std::span<const std::uint8_t> input) {
    if (input.size() < 2) return;
    // At most 255,000 bytes, within every kind's limit.
    const auto in = input.first(std::min<std::size_t>(input.size(), 255000));
    const std::size_t target = std::max<std::size_t>(in.size(), std::size_t{in[0]} * 256);
    std::vector<std::uint8_t> message;
    message.reserve(target);
    while (message.size() < target) {
        message.insert(message.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(in.size(), target - message.size())));
    }
    const std::uint8_t kind = in[1] % 3;
    const auto pieces = quorvi::protocol::chunk_dc_message(kind, 0xC0FFEE, message);

    // A shuffled order with every piece once, then some repeats spliced in.
    std::vector<std::size_t> order(pieces.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::uint32_t seed = 2166136261u;
    for (auto b : in) seed = (seed ^ b) * 16777619u;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[next() % i]);
    for (std::size_t k = 0, repeats = next() % 4; k < repeats && order.size() > 1; ++k) {
        const std::size_t pos = next() % (order.size() - 1);  // before the last
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(pos), order[next() % order.size()]);
    }

    ChunkReassembler r;
    std::vector<bool> seen(pieces.size(), false);
    std::size_t distinct = 0;
    for (std::size_t step = 0; step < order.size(); ++step) {
        if (!seen[order[step]]) {
            seen[order[step]] = true;
            ++distinct;
        }
        const auto out = r.push(pieces[order[step]], Clock::time_point{});
        if (distinct < pieces.size()) {
            check(!out);
        } else {
            check(out && out->kind == kind && out->data == message);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    replay_pieces(in);
    round_trip(in);
    return 0;
}
