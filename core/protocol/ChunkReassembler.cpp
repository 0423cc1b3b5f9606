/*
 * Rebuilds whole messages from pieces that may come out of order, within limits on count and
 * memory. A piece is validated, returned at once if it is the whole message, and otherwise stored
 * under its kind and message id until no index is absent. The list by_age_ owns the partial
 * messages in creation order, index_ finds them by key, and buffered_ is the sum of their
 * total_bytes. remove() keeps the three in step, so a partial message must leave through it.
 */
#include "core/protocol/ChunkReassembler.hpp"

#include "core/protocol/DcChunk.hpp"
#include "core/protocol/ProtocolConstants.hpp"

namespace quorvi::protocol {

std::optional<ChunkReassembler::Message> ChunkReassembler::push(std::span<const std::uint8_t> piece) {
    return push(piece, Clock::now());
}

std::optional<ChunkReassembler::Message> ChunkReassembler::push(std::span<const std::uint8_t> piece,
                                                                Clock::time_point now) {
    const auto header = DcChunkHeader::parse(piece);
    if (!header || header->count == 0 || header->index >= header->count) {
        return std::nullopt;
    }
    const auto payload = piece.subspan(kDcChunkHeaderLen);
    if (header->count == 1) {
        return Message{header->kind, {payload.begin(), payload.end()}};
    }
    if (header->count > dc_max_chunk_count(header->kind)) {
        return std::nullopt;
    }

    // Must come before the lookup: the sweep may remove the very message this piece belongs to,
    // and an iterator found earlier would dangle. The piece then starts that message anew.
    sweep_stale(now);

    const Key key{header->kind, header->message_id};
    Partials::iterator it;
    if (auto found = index_.find(key); found != index_.end()) {
        it = found->second;
    } else {
        while (!by_age_.empty() && by_age_.size() >= bounds_.max_partials) {
            remove(by_age_.begin());
        }
        it = by_age_.insert(by_age_.end(), PartialMessage{.key = key,
                                                          .parts = {},
                                                          .created = now,
                                                          .total_bytes = 0,
                                                          .expected = header->count});
        index_.emplace(key, it);
    }
    PartialMessage& partial = *it;

    if (partial.expected != header->count) {
        remove(it);
        return std::nullopt;
    }
    if (partial.parts.contains(header->index)) {
        return std::nullopt;  // a repeat: the first copy stays
    }
    // The check on count does not bound the bytes, since a piece's payload is not measured against
    // kDcChunkMaxPayload; this sum does.
    if (partial.total_bytes + payload.size() > dc_message_limit(header->kind)) {
        remove(it);
        return std::nullopt;
    }
    // This may remove other partials, but it and partial stay valid, because a std::list keeps
    // iterators and references to the elements that remain.
    if (!make_room(payload.size(), it)) {
        remove(it);
        return std::nullopt;
    }

    partial.parts.emplace(header->index, std::vector<std::uint8_t>(payload.begin(), payload.end()));
    partial.total_bytes += payload.size();
    buffered_ += payload.size();
    // Indexes are unique in the map and lie below expected, so reaching that size means 0 to
    // expected - 1 are all present. The map's order then gives the message's byte order.
    if (partial.parts.size() < partial.expected) {
        return std::nullopt;
    }

    Message message{header->kind, {}};
    message.data.reserve(partial.total_bytes);
    for (const auto& [index, bytes] : partial.parts) {
        message.data.insert(message.data.end(), bytes.begin(), bytes.end());
    }
    remove(it);
    return message;
}

void ChunkReassembler::sweep_stale(Clock::time_point now) {
    if (by_age_.size() <= bounds_.sweep_above) return;
    // Partials are appended as they are created, so the stale ones are at the front.
    while (!by_age_.empty() && now - by_age_.front().created >= bounds_.stale_after) {
        remove(by_age_.begin());
    }
}

bool ChunkReassembler::make_room(std::size_t bytes, Partials::iterator keep) {
    // The message being filled is passed over even when it is the oldest. A false result comes
    // only after every other partial has been removed.
    while (buffered_ + bytes > bounds_.max_buffered_bytes) {
        auto oldest = by_age_.begin();
        if (oldest == keep) ++oldest;
        if (oldest == by_age_.end()) return false;  // nothing but the message itself is left
        remove(oldest);
    }
    return true;
}

void ChunkReassembler::remove(Partials::iterator it) {
    // The list node goes last, as its byte total and key are needed for the first two steps.
    buffered_ -= it->total_bytes;
    index_.erase(it->key);
    by_age_.erase(it);
}

}  // namespace quorvi::protocol
