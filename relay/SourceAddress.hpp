#pragma once

// The source a relay's limits count by: an IPv4 address as is (an IPv4-mapped IPv6 address counts
// as its IPv4 address), an IPv6 address by its /64 prefix, since one host is commonly given a
// whole /64 and can pick any address in it.

#include <array>
#include <cstddef>
#include <cstdint>

#include <boost/asio/ip/address.hpp>

namespace quorvi::relay {

struct SourceAddress {
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in its IPv4-mapped IPv6 form

    friend bool operator==(const SourceAddress&, const SourceAddress&) = default;

    struct Hash {
        std::size_t operator()(const SourceAddress& source) const noexcept;
    };
};

SourceAddress source_of(const boost::asio::ip::address& address);

}  // namespace quorvi::relay
