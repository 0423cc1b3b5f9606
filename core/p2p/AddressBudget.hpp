#pragma once

// Token buckets kept per IP address (the port is not part of the key): a rate limit per source or
// per destination. At most `max_addresses` are kept; when full, the one used least recently makes
// room, so an outsider that cycles through addresses only churns its own entries.

#include "core/p2p/TokenBucket.hpp"

#include <cstddef>
#include <list>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace quorvi::p2p {

class AddressBudget {
public:
    using Clock = TokenBucket::Clock;

    AddressBudget(double rate, double burst, std::size_t max_addresses)
        : rate_(rate), burst_(burst), max_addresses_(max_addresses) {}

    // Takes one token of `ip`'s bucket when there is one.
    bool take(const boost::asio::ip::address& ip, Clock::time_point now) {
        auto it = buckets_.find(ip);
        if (it == buckets_.end()) {
            if (buckets_.size() >= max_addresses_) {
                buckets_.erase(order_.back());
                order_.pop_back();
            }
            order_.push_front(ip);
            it = buckets_.emplace(ip, Entry{TokenBucket(rate_, burst_), order_.begin()}).first;
        } else {
            order_.splice(order_.begin(), order_, it->second.place);
        }
        return it->second.bucket.take(now);
    }

private:
    struct Hash {
        std::size_t operator()(const boost::asio::ip::address& ip) const noexcept {
            if (ip.is_v4()) return ip.to_v4().to_uint();
            std::size_t h = 0;
            for (auto b : ip.to_v6().to_bytes()) h = h * 131 + b;
            return h;
        }
    };
    struct Entry {
        TokenBucket bucket;
        std::list<boost::asio::ip::address>::iterator place;
    };
    double rate_;
    double burst_;
    std::size_t max_addresses_;
    std::list<boost::asio::ip::address> order_;  // most recently used first
    std::unordered_map<boost::asio::ip::address, Entry, Hash> buckets_;
};

}  // namespace quorvi::p2p
