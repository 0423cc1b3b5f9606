/*
 * Builds multicast DNS messages from an in-memory map of services; it sends nothing and keeps no
 * message between calls. Announcements, goodbyes and answers all draw on service_records() and
 * address_records(), so a record has the same content on every path and differs only in its
 * lifetime. The caller passes the addresses of the interface concerned, and the result is meant
 * for that interface alone. The map has no lock, so calls that change it must not overlap with
 * others.
 */
#include "core/discovery/MdnsResponder.hpp"

#include <algorithm>
#include <set>

namespace quorvi::discovery {
namespace {

using namespace dns;

const Name& services_meta_name() {
    static const Name n = *Name::from_string("_services._dns-sd._udp.local.");
    return n;
}

Record make_record(Name name, std::uint16_t t, bool unique, std::uint32_t ttl, RecordData data) {
    return Record{std::move(name), t, kClassIn, unique, ttl, std::move(data)};
}

dns::Message response() {
    dns::Message m;
    m.flags = kFlagResponse | kFlagAuthoritative;
    return m;
}

// Whether the query already lists this record with at least half its lifetime left.
bool known(const dns::Message& query, const Record& r) {
    return std::any_of(query.answers.begin(), query.answers.end(), [&](const Record& k) {
        // The lifetime test uses integer halves: a 4500 second PTR is left out when the asker
        // still has 2250 or more, a 120 second SRV at 60 or more. Below that the record is sent
        // again to refresh the asker's copy.
        return k.type == r.type && k.name == r.name && k.data == r.data && k.ttl >= r.ttl / 2;
    });
}

bool asks(const Question& q, const Name& name, std::uint16_t t) {
    // type::ANY is also compared with the class, because DNS uses the same number for "any type"
    // and "any class".
    return (q.type == t || q.type == type::ANY) && (q.qclass == kClassIn || q.qclass == type::ANY) && q.name == name;
}

void add_unique(std::vector<Record>& list, const Record& r) {
    // A linear search keeps the order in which records were added.
    if (std::find(list.begin(), list.end(), r) == list.end()) list.push_back(r);
}

}  // namespace

void MdnsResponder::add(const ServiceInfo& service) {
    Entry e{service, service.full_name()};
    // std::move is only a cast, so the key is still read from an intact `e` before the assignment
    // takes its contents.
    services_[e.full_name.key()] = std::move(e);
}

bool MdnsResponder::remove(const dns::Name& full_name) { return services_.erase(full_name.key()) > 0; }

std::vector<Record> MdnsResponder::service_records(const Entry& e, std::uint32_t scale) const {
    // `scale` is a switch, not a factor: 0 turns each lifetime into 0 for a goodbye, and any other
    // value leaves it unchanged.
    const auto ttl = [&](std::uint32_t t) { return scale == 0 ? 0 : t; };
    std::vector<Record> out;
    // The order PTR, SRV, TXT is fixed, because answer() picks these records by index 0, 1 and 2.
    // The PTR is not unique since several instances can share a type name, while SRV and TXT
    // belong to this instance alone.
    out.push_back(make_record(e.info.type, type::PTR, false, ttl(kOtherRecordTtl), PtrData{e.full_name}));
    out.push_back(make_record(e.full_name, type::SRV, true, ttl(kHostRecordTtl),
                              SrvData{0, 0, e.info.port, e.info.host}));
    out.push_back(make_record(e.full_name, type::TXT, true, ttl(kOtherRecordTtl), TxtData{e.info.txt_strings()}));
    return out;
}

std::vector<Record> MdnsResponder::address_records(const Name& host, const InterfaceAddresses& addrs,
                                                   std::uint32_t ttl) const {
    std::vector<Record> out;
    for (const auto& a : addrs.addresses) {
        if (a.is_v4()) {
            out.push_back(make_record(host, type::A, true, ttl, AData{a.to_v4().to_bytes()}));
        } else {
            out.push_back(make_record(host, type::AAAA, true, ttl, AaaaData{a.to_v6().to_bytes()}));
        }
    }
    return out;
}

dns::Message MdnsResponder::announcement(const Name& full_name, const InterfaceAddresses& addrs) const {
    dns::Message m = response();
    const auto it = services_.find(full_name.key());
    // An unknown name gives a response without answers, unlike goodbye(), which returns nothing.
    if (it == services_.end()) return m;
    m.answers = service_records(it->second, 1);
    // Lists the service type under the meta name, so that browsers can enumerate types. goodbye()
    // does not withdraw this record, which other services of the same type may share.
    m.answers.push_back(make_record(services_meta_name(), type::PTR, false, kOtherRecordTtl, PtrData{it->second.info.type}));
    for (auto& r : address_records(it->second.info.host, addrs, kHostRecordTtl)) m.answers.push_back(std::move(r));
    return m;
}

dns::Message MdnsResponder::announcement_all(const InterfaceAddresses& addrs) const {
    dns::Message m = response();
    for (const auto& [key, e] : services_) {
        // Services that share a type or host produce equal records, which are merged here. Two
        // services of one type on one host with two addresses yield 6 records each, but 9
        // together: 6 of their own, 1 meta PTR and 2 addresses.
        for (auto& r : announcement(e.full_name, addrs).answers) add_unique(m.answers, r);
    }
    return m;
}

std::optional<dns::Message> MdnsResponder::goodbye(const Name& full_name, const InterfaceAddresses& addrs) const {
    const auto it = services_.find(full_name.key());
    if (it == services_.end()) return std::nullopt;
    dns::Message m = response();
    m.answers = service_records(it->second, 0);
    // The service itself must still be registered for its goodbye, so call this before remove().
    // It is skipped by key here, or it would count as another user of its own host.
    const bool host_shared = std::any_of(services_.begin(), services_.end(), [&](const auto& kv) {
        return kv.first != it->first && kv.second.info.host == it->second.info.host;
    });
    if (!host_shared) {
        for (auto& r : address_records(it->second.info.host, addrs, 0)) m.answers.push_back(std::move(r));
    }
    return m;
}

std::optional<dns::Message> MdnsResponder::address_goodbye(const std::vector<boost::asio::ip::address>& gone) const {
    if (services_.empty() || gone.empty()) return std::nullopt;
    dns::Message m = response();
    std::set<std::string> hosts;
    for (const auto& [key, e] : services_) {
        // Several services may name one host; its addresses are withdrawn once.
        if (!hosts.insert(e.info.host.key()).second) continue;
        for (auto& r : address_records(e.info.host, InterfaceAddresses{gone}, 0)) m.answers.push_back(std::move(r));
    }
    return m;
}

std::optional<dns::Message> MdnsResponder::answer(const dns::Message& query, const InterfaceAddresses& addrs) const {
    if (query.is_response() || services_.empty()) return std::nullopt;
    dns::Message m = response();
    std::vector<Record> extra;
    const auto give = [&](const Record& r) {
        if (!known(query, r)) add_unique(m.answers, r);
    };
    for (const auto& q : query.questions) {
        for (const auto& [key, e] : services_) {
            const auto records = service_records(e, 1);
            const auto addresses = address_records(e.info.host, addrs, kHostRecordTtl);
            // This runs once per service, and add_unique() in `give` reduces services of one type
            // to a single answer.
            if (asks(q, services_meta_name(), type::PTR)) {
                give(make_record(services_meta_name(), type::PTR, false, kOtherRecordTtl, PtrData{e.info.type}));
            }
            if (asks(q, e.info.type, type::PTR)) {
                give(records[0]);
                // SRV, TXT and addresses go along as extras, so that a browser can reach the
                // service without asking again.
                extra.insert(extra.end(), records.begin() + 1, records.end());
                extra.insert(extra.end(), addresses.begin(), addresses.end());
            }
            if (asks(q, e.full_name, type::SRV)) {
                give(records[1]);
                extra.insert(extra.end(), addresses.begin(), addresses.end());
            }
            if (asks(q, e.full_name, type::TXT)) give(records[2]);
            for (const auto& r : addresses) {
                // Passing the record's own type means an A question yields only IPv4 addresses, an
                // AAAA question only IPv6, and ANY both.
                if (asks(q, e.info.host, r.type)) give(r);
            }
        }
    }
    // Extras alone are not worth a message: when the asker already knows every matching answer,
    // nothing is sent.
    if (m.answers.empty()) return std::nullopt;
    for (const auto& r : extra) {
        // A record that is already an answer is not repeated as an additional one.
        if (std::find(m.answers.begin(), m.answers.end(), r) == m.answers.end()) add_unique(m.additionals, r);
    }
    return m;
}

}  // namespace quorvi::discovery
