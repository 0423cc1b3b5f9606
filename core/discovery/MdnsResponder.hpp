#pragma once

// The answering side of multicast DNS for the services this device advertises: builds the
// announcements, goodbyes and answers to queries. No sockets: the daemon sends what it returns,
// on the interface it names.

#include "core/discovery/DnsMessage.hpp"
#include "core/discovery/ServiceInfo.hpp"

#include <map>
#include <optional>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace quorvi::discovery {

// Record lifetimes: records naming the host (SRV, A, AAAA) and the others (PTR, TXT).
inline constexpr std::uint32_t kHostRecordTtl = 120;
inline constexpr std::uint32_t kOtherRecordTtl = 4500;

// The addresses one interface carries; a service is published on an interface with these.
struct InterfaceAddresses {
    std::vector<boost::asio::ip::address> addresses;
};

class MdnsResponder {
public:
    // Adds a service, or replaces the one with the same full name.
    void add(const ServiceInfo& service);
    // Removes a service; false when it was not registered.
    bool remove(const dns::Name& full_name);
    bool empty() const { return services_.empty(); }
    // Calls `f` with the full name of every registered service.
    template <typename F>
    void for_each(F f) const {
        for (const auto& [key, e] : services_) f(e.full_name);
    }

    // Every record of one service as published on an interface with `addrs`.
    dns::Message announcement(const dns::Name& full_name, const InterfaceAddresses& addrs) const;
    // Every service at once.
    dns::Message announcement_all(const InterfaceAddresses& addrs) const;
    // The records of a service with lifetime 0 (its addresses too unless another service
    // still uses the same host name).
    std::optional<dns::Message> goodbye(const dns::Name& full_name, const InterfaceAddresses& addrs) const;
    // Lifetime-0 address records of every registered host for addresses that went away.
    std::optional<dns::Message> address_goodbye(const std::vector<boost::asio::ip::address>& gone) const;

    // The answer to a query that arrived on an interface with `addrs`; nothing when no question
    // concerns our records. Known answers with at least half their lifetime left are left out.
    std::optional<dns::Message> answer(const dns::Message& query, const InterfaceAddresses& addrs) const;

private:
    struct Entry {
        ServiceInfo info;
        dns::Name full_name;
    };
    std::vector<dns::Record> service_records(const Entry& e, std::uint32_t scale) const;
    std::vector<dns::Record> address_records(const dns::Name& host, const InterfaceAddresses& addrs,
                                             std::uint32_t ttl) const;

    std::map<std::string, Entry> services_;  // by full name key
};

}  // namespace quorvi::discovery
