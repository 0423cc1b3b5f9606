/*
 * Stores the close packet of each finished connection in a shared record that two containers
 * reach: by_cid_ by connection ID and records_ in order of arrival. remember() prunes before it
 * adds, answer() looks up and counts, and forget() unhooks a record's keys while its place in the
 * deque waits for prune().
 */
#include "core/transport/quic/ClosedConnectionTable.hpp"

namespace quorvi::quic::detail {

void ClosedConnectionTable::remember(std::span<const std::vector<std::uint8_t>> cids,
                                     std::span<const std::uint8_t> close_packet, ngtcp2_tstamp until,
                                     ngtcp2_tstamp now) {
    if (until <= now || cids.empty() || close_packet.empty()) return;
    // One below the limit, so the record added below brings the table to at most kMaxRecords.
    prune(now, kMaxRecords - 1);
    auto record = std::make_shared<Record>();
    record->close_packet.assign(close_packet.begin(), close_packet.end());
    record->until = until;
    for (const auto& cid : cids) {
        auto key = cid_key(cid.data(), cid.size());
        by_cid_[key] = record;
        record->keys.push_back(std::move(key));
    }
    records_.push_back(std::move(record));
}

std::optional<std::span<const std::uint8_t>> ClosedConnectionTable::answer(const std::uint8_t* dcid,
                                                                          std::size_t length, ngtcp2_tstamp now) {
    const auto it = by_cid_.find(cid_key(dcid, length));
    if (it == by_cid_.end()) return std::nullopt;
    const auto record = it->second;
    if (record->until <= now) {
        forget(record);
        return std::nullopt;
    }
    const std::uint64_t seen = ++record->packets_seen;
    // Zero for powers of two: 4 & 3 is 0 and is answered, 6 & 5 is 4 and is not.
    if ((seen & (seen - 1)) != 0) return std::span<const std::uint8_t>();
    return std::span<const std::uint8_t>(record->close_packet);
}

void ClosedConnectionTable::clear() {
    by_cid_.clear();
    records_.clear();
}

void ClosedConnectionTable::forget(const std::shared_ptr<Record>& record) {
    for (const auto& key : record->keys) {
        // The same ID may since belong to a newer record, whose entry must stay.
        if (const auto it = by_cid_.find(key); it != by_cid_.end() && it->second == record) by_cid_.erase(it);
    }
    record->keys.clear();
}

void ClosedConnectionTable::prune(ngtcp2_tstamp now, std::size_t keep) {
    while (!records_.empty() && (records_.size() > keep || records_.front()->until <= now)) {
        forget(records_.front());
        records_.pop_front();
    }
}

}  // namespace quorvi::quic::detail
