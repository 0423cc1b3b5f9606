#pragma once

// The description of one advertised multicast DNS service, and what a browse reports.

#include "core/discovery/DnsName.hpp"
#include "core/error/QuorviError.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace quorvi::discovery {

using TxtProperty = std::pair<std::string, std::string>;

// A service to advertise. The responder publishes the addresses of each interface it serves on
// that interface and keeps them current.
struct ServiceInfo {
    dns::Name type;       // "_quorvi._udp.local."
    std::string instance; // one label
    dns::Name host;       // "quorvi-1a2b3c4d.local."
    std::uint16_t port = 0;
    std::vector<TxtProperty> txt;  // written as "key=value", in this order

    // Checks every part: the type has at least two labels, the instance is a label of 1 to 63
    // bytes, the host name is valid, each TXT key is 1 to 9 printable ASCII bytes without "="
    // and each "key=value" fits in 255 bytes. The error text says which part is wrong.
    static std::expected<ServiceInfo, std::string> make(std::string_view type, std::string_view instance,
                                                        std::string_view host, std::uint16_t port,
                                                        std::vector<TxtProperty> txt);

    dns::Name full_name() const;  // instance, then the type
    std::vector<std::string> txt_strings() const;
};

// A service seen by a browse, with everything needed to reach it.
struct ResolvedService {
    std::string full_name;  // text form of the instance's full name
    std::string host;       // text form of the SRV target
    std::uint16_t port = 0;
    std::vector<boost::asio::ip::address> addresses;  // sorted, no duplicates
    std::vector<std::string> txt;                     // the TXT strings as received

    // The value of the first TXT string whose key equals `key` (ASCII case-insensitive); a
    // string without "=" has an empty value. Nothing when no string has that key.
    std::optional<std::string_view> txt_value(std::string_view key) const;

    bool operator==(const ResolvedService&) const = default;
};

struct ServiceRemoved {
    std::string full_name;
    bool operator==(const ServiceRemoved&) const = default;
};

using BrowseEvent = std::variant<ResolvedService, ServiceRemoved>;

}  // namespace quorvi::discovery
