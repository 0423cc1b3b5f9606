#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <ngtcp2/ngtcp2.h>

namespace quorvi::quic::detail {

// A connection id as the key of the endpoint's routing tables.
inline std::string cid_key(const std::uint8_t* data, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(data), length);
}

// The connections of an endpoint that ended with a CONNECTION_CLOSE of ours and are past their
// closing period, remembered by the connection IDs their peers send to until those peers must
// have given up (their idle timeout). A peer whose copy of the close was lost keeps sending (a
// keep-alive, a retransmission); it gets the same close packet again, and so learns the code
// and reason instead of waiting for its idle timeout. The answers thin out as a peer keeps
// sending (its 1st, 2nd, 4th, 8th, ... packet is answered), and the table keeps at most
// kMaxRecords connections (the oldest go first), so it costs little under a flood. Endpoint
// strand only.
class ClosedConnectionTable {
public:
    static constexpr std::size_t kMaxRecords = 1024;

    // Remembers `close_packet` for the connection IDs `cids` until `until`. The answers start
    // afresh: those of the closing period may all have been lost.
    void remember(std::span<const std::vector<std::uint8_t>> cids, std::span<const std::uint8_t> close_packet,
                  ngtcp2_tstamp until, ngtcp2_tstamp now);

    // For a packet to connection ID `dcid` arriving at `now`: nothing when no remembered
    // connection has that ID (any more); else the close packet to send back, empty when this
    // packet is not answered.
    std::optional<std::span<const std::uint8_t>> answer(const std::uint8_t* dcid, std::size_t length,
                                                       ngtcp2_tstamp now);

    void clear();

private:
    struct Record {
        std::vector<std::uint8_t> close_packet;
        std::vector<std::string> keys;
        std::uint64_t packets_seen = 0;
        ngtcp2_tstamp until = 0;
    };
    void forget(const std::shared_ptr<Record>& record);
    // Forgets the oldest records while they have expired or the table holds more than `keep`.
    void prune(ngtcp2_tstamp now, std::size_t keep);

    std::unordered_map<std::string, std::shared_ptr<Record>> by_cid_;
    std::deque<std::shared_ptr<Record>> records_;  // oldest first
};

}  // namespace quorvi::quic::detail
