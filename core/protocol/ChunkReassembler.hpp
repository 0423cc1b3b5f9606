#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace quorvi::protocol {

// Reassembles data-channel messages from their pieces (see DcChunk.hpp). Owned by one bridge loop
// and used without locking.
//
// A message is known by (kind, message_id). Pieces of one message may arrive in any order; a
// repeated piece is ignored. A piece that disagrees with the message's first piece on `count`
// discards the message; a message that grows past its kind's limit (16 MiB for control and video,
// 256 KiB for any other kind) is discarded. A one-piece message is returned at once, whatever its
// size. Bad pieces are dropped silently: `push` never fails.
//
// What a peer can make it hold is bounded: a `count` beyond what the kind's limit can need is
// refused, slots are stored only as pieces arrive, and at most 256 partial messages with 64 MiB of
// buffered payload are held. To make room, the oldest other partial message goes first; the message
// of the piece being stored goes only when nothing else is left (which the default bounds never
// need). Partial messages 8 s old or older are dropped only when a multi-piece piece arrives while
// more than 64 are held: a message that trickles in slowly (a large clipboard image over a slow
// uplink) still completes while few others are pending.
class ChunkReassembler {
public:
    using Clock = std::chrono::steady_clock;

    struct Message {
        std::uint8_t kind = 0;
        std::vector<std::uint8_t> data;
        bool operator==(const Message&) const = default;
    };

    struct Bounds {
        Clock::duration stale_after = std::chrono::seconds(8);
        std::size_t sweep_above = 64;  // stale partials are swept only when more are held
        std::size_t max_partials = 256;
        std::size_t max_buffered_bytes = 64 * 1024 * 1024;
    };

    ChunkReassembler() = default;
    explicit ChunkReassembler(Bounds bounds) : bounds_(bounds) {}

    // Takes one received piece; returns the whole message when this piece completes it.
    std::optional<Message> push(std::span<const std::uint8_t> piece);
    // The same, at the given instant of the monotonic clock (which must not go backwards).
    std::optional<Message> push(std::span<const std::uint8_t> piece, Clock::time_point now);

    // Partial messages held, and the payload bytes they hold.
    std::size_t partial_count() const noexcept { return by_age_.size(); }
    std::size_t buffered_bytes() const noexcept { return buffered_; }

private:
    struct Key {
        std::uint8_t kind;
        std::uint32_t message_id;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            return std::hash<std::uint64_t>{}((std::uint64_t{k.kind} << 32) | k.message_id);
        }
    };
    struct PartialMessage {
        Key key;
        std::map<std::uint16_t, std::vector<std::uint8_t>> parts;  // by index, filled slots only
        Clock::time_point created;
        std::size_t total_bytes = 0;
        std::uint16_t expected = 0;
    };
    using Partials = std::list<PartialMessage>;

    void sweep_stale(Clock::time_point now);
    bool make_room(std::size_t bytes, Partials::iterator keep);
    void remove(Partials::iterator it);

    Bounds bounds_;
    Partials by_age_;  // oldest first
    std::unordered_map<Key, Partials::iterator, KeyHash> index_;
    std::size_t buffered_ = 0;
};

}  // namespace quorvi::protocol
