#pragma once

// The browsing side of multicast DNS: a cache of the records that describe the services of the
// browsed types, the queries that keep it filled, and the events that tell each browse what
// appeared, changed or went away. No sockets and no clock of its own: the daemon passes in what
// arrived and the time, and sends the queries returned.
//
// The cache is bounded: a flood of names cannot grow it past its limits, nor one sender fill it.
// Each service instance counts against the source address that first announced it (a source at
// its share can only replace its own entries that never resolved); a full cache makes room for a
// newcomer by dropping an entry that never resolved, or else the oldest entry of the source with
// the most. Lifetimes longer than `max_ttl` are cut to it, so nothing stays
// without being refreshed. An entry is reported as resolved while its PTR, SRV and TXT records
// and at least one address of its host are alive; when any of them goes (a goodbye, a lifetime
// running out without refresh, or an eviction) it is reported removed.

#include "core/discovery/BrowseStream.hpp"
#include "core/discovery/DnsMessage.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace quorvi::discovery {

struct BrowseLimits {
    std::size_t max_instances = 512;   // service instances in the cache
    std::size_t max_per_source = 128;  // of them first announced by one source address
    std::chrono::seconds max_ttl{4500};  // the longest lifetime taken (75 minutes)
    std::size_t max_addresses = 16;    // addresses kept per host
    std::size_t max_txt_bytes = 2048;  // a TXT record with more is ignored
    std::size_t max_txt_strings = 64;
};

class MdnsBrowser {
public:
    using Clock = std::chrono::steady_clock;

    explicit MdnsBrowser(BrowseLimits limits = {}) : limits_(limits) {}

    // Starts a browse of `type`: its first query goes out at the next tick.
    void add_browse(const dns::Name& type, std::shared_ptr<BrowseStream> stream, Clock::time_point now);
    // Ends every browse's stream.
    void end_all();
    bool browsing() const { return !browses_.empty(); }

    // Takes in the records of a response received from `source`.
    void on_response(const dns::Message& response, Clock::time_point now, const boost::asio::ip::address& source);

    // Expires what is due, reports changes and returns the query to send now, if any.
    std::optional<dns::Message> tick(Clock::time_point now);

    // The query a browse sends when an interface comes up: every browsed type.
    std::optional<dns::Message> browse_query(Clock::time_point now) const;

    std::size_t instance_count() const { return instances_.size(); }
    std::size_t host_count() const { return hosts_.size(); }

private:
    struct Timed {
        Clock::time_point received;
        Clock::time_point expires;
        std::uint32_t ttl = 0;
        int refresh_stage = 0;
        bool alive(Clock::time_point now) const { return expires > now; }
    };
    struct Instance {
        dns::Name name;
        dns::Name type;
        Timed ptr;
        std::optional<std::pair<dns::SrvData, Timed>> srv;
        std::optional<std::pair<dns::TxtData, Timed>> txt;
        std::optional<ResolvedService> reported;
        boost::asio::ip::address source;  // of the response that first named it
        Clock::time_point last_query{};
        int resolve_queries = 0;  // questions sent for its missing records
    };
    struct Host {
        dns::Name name;
        std::map<boost::asio::ip::address, Timed> addresses;
    };
    struct Browse {
        dns::Name type;
        std::shared_ptr<BrowseStream> stream;
        Clock::time_point next_query;
        Clock::duration interval;
    };

    Timed timed(std::uint32_t ttl, Clock::time_point now) const;
    void take_ptr(const dns::Record& r, Clock::time_point now, const boost::asio::ip::address& source);
    void take_address(const dns::Record& r, const boost::asio::ip::address& a, Clock::time_point now);
    void flush_older(const dns::Record& r, Clock::time_point now);
    // Room for a new instance from `source`, evicting one if need be; false when `source` holds
    // its share and none of its entries may go.
    bool make_room(const boost::asio::ip::address& source);
    std::map<std::string, Instance>::iterator oldest(const std::function<bool(const Instance&)>& among);
    void evict(std::map<std::string, Instance>::iterator victim);
    bool host_referenced(const std::string& key) const;
    std::optional<ResolvedService> resolve(const Instance& i, Clock::time_point now) const;
    void report(Clock::time_point now);
    void publish(const dns::Name& type, const BrowseEvent& event);
    void add_known_answers(dns::Message& query, Clock::time_point now) const;

    BrowseLimits limits_;
    std::vector<Browse> browses_;
    std::map<std::string, Instance> instances_;  // by full name key
    std::map<std::string, Host> hosts_;          // by host name key
};

}  // namespace quorvi::discovery
