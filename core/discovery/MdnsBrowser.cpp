/*
 * Caches the records that responses carry and tells each browse which services appear, change or
 * go. on_response files PTR, SRV and TXT records under instances_ and addresses under hosts_;
 * report joins them through the SRV target and pushes the differences. tick expires old entries
 * and returns the next query to send, if one is due. The caller passes in the time and does the
 * sending. No lock is taken here, so calls must not overlap.
 */
#include "core/discovery/MdnsBrowser.hpp"

#include <algorithm>
#include <functional>
#include <set>

namespace quorvi::discovery {
namespace {

using namespace dns;
namespace ip = boost::asio::ip;
using namespace std::chrono_literals;

constexpr auto kFirstQueryInterval = 1s;
constexpr auto kMaxQueryInterval = std::chrono::duration_cast<MdnsBrowser::Clock::duration>(60min);
constexpr auto kResolveRetry = 1s;
// After this many tries an instance's missing records are left to the browse queries, whose
// answers carry them: a flood of names that never resolve costs a few queries each, not more.
constexpr int kMaxResolveQueries = 4;
constexpr std::size_t kMaxQuestions = 32;
constexpr std::size_t kMaxKnownAnswers = 32;

// The caller raises the stage whenever this returns true, so each stage fires once. With a
// lifetime of 120 s, stage 0 is due after 120 * 800 ms = 96 s and stage 1 after 102 s. The product
// is formed in 64 bits because a large lifetime would overflow 32.
bool refresh_due(int stage, std::uint32_t ttl, MdnsBrowser::Clock::time_point received,
                 MdnsBrowser::Clock::time_point now) {
    // Refresh queries at 80, 85, 90 and 95 per cent of the lifetime.
    if (stage >= 4 || ttl == 0) return false;
    const auto at = received + std::chrono::milliseconds(std::uint64_t{ttl} * (800 + 50 * stage));
    return now >= at;
}

// Adds a question unless the query is full or already has it, so two browses of one type, or
// several addresses of one host, share a question.
void ask(Message& q, const Name& name, std::uint16_t t) {
    if (q.questions.size() >= kMaxQuestions) return;
    const Question question{name, t, kClassIn, false};
    if (std::find(q.questions.begin(), q.questions.end(), question) == q.questions.end()) {
        q.questions.push_back(question);
    }
}

}  // namespace

// Caps the lifetime a sender may claim and starts the refresh stages afresh. The capped value is
// the one stored, so refreshes are timed by it too. A lifetime of 0 expires at `now`.
MdnsBrowser::Timed MdnsBrowser::timed(std::uint32_t ttl, Clock::time_point now) const {
    ttl = static_cast<std::uint32_t>(std::min<std::uint64_t>(ttl, static_cast<std::uint64_t>(limits_.max_ttl.count())));
    return Timed{now, now + std::chrono::seconds(ttl), ttl, 0};
}

void MdnsBrowser::add_browse(const Name& type, std::shared_ptr<BrowseStream> stream, Clock::time_point now) {
    // Being due at `now`, the browse is asked for at the next tick. Its interval then doubles from
    // one second, so with prompt ticks the queries go out about 0, 1, 3, 7 and 15 seconds after
    // the first.
    browses_.push_back(Browse{type, std::move(stream), now, kFirstQueryInterval});
    // Whatever the cache already resolved for this type is reported to the new browse at once.
    for (const auto& [key, i] : instances_) {
        if (i.reported && i.type == type) browses_.back().stream->push(*i.reported);
    }
}

// Ends the streams but leaves the cache; with no browse left, on_response ignores further
// messages.
void MdnsBrowser::end_all() {
    for (auto& b : browses_) b.stream->end();
    browses_.clear();
}

// The removal is published before the erase because it uses the victim's type and name. An
// instance that was never reported goes silently.
void MdnsBrowser::evict(std::map<std::string, Instance>::iterator victim) {
    if (victim->second.reported) publish(victim->second.type, ServiceRemoved{victim->second.reported->full_name});
    instances_.erase(victim);
}

// Age is the time since the last PTR, so a renewed instance counts as young. Returns end() when
// nothing qualifies.
std::map<std::string, MdnsBrowser::Instance>::iterator MdnsBrowser::oldest(
    const std::function<bool(const Instance&)>& among) {
    auto found = instances_.end();
    for (auto it = instances_.begin(); it != instances_.end(); ++it) {
        if (!among(it->second)) continue;
        if (found == instances_.end() || it->second.ptr.received < found->second.ptr.received) found = it;
    }
    return found;
}

// Called before a new instance is added. True means there is room, possibly after an eviction;
// false means the newcomer is to be dropped.
bool MdnsBrowser::make_room(const ip::address& source) {
    std::map<ip::address, std::size_t> held;
    for (const auto& [key, i] : instances_) ++held[i.source];
    // The lookup also enters an unknown source with a count of 0.
    if (held[source] >= limits_.max_per_source) {
        // A source at its share makes room only among its own entries that never resolved.
        const auto victim = oldest([&](const Instance& i) { return i.source == source && !i.reported; });
        if (victim == instances_.end()) return false;
        evict(victim);
        return true;
    }
    if (instances_.size() < limits_.max_instances) return true;
    // The oldest entry that never resolved goes first. When all resolved, the oldest entry of
    // the source that holds the most: a flood from a few senders loses its own entries before
    // any neighbour's.
    auto victim = oldest([](const Instance& i) { return !i.reported; });
    if (victim == instances_.end()) {
        const auto most = std::max_element(held.begin(), held.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        victim = oldest([&](const Instance& i) { return i.source == most->first; });
    }
    if (victim == instances_.end()) return false;
    evict(victim);
    return true;
}

void MdnsBrowser::take_ptr(const Record& r, Clock::time_point now, const ip::address& source) {
    const auto* ptr = std::get_if<PtrData>(&r.data);
    if (ptr == nullptr) return;
    // Pointers to types nobody browses for are ignored, so they cannot fill the cache.
    const auto browse = std::find_if(browses_.begin(), browses_.end(), [&](const Browse& b) { return b.type == r.name; });
    if (browse == browses_.end()) return;
    const std::string key = ptr->target.key();
    auto it = instances_.find(key);
    if (r.ttl == 0) {
        // A goodbye only marks the entry. report, at the end of on_response, publishes the removal
        // and erases it. A goodbye for an unknown instance creates nothing.
        if (it != instances_.end()) it->second.ptr.expires = now;
        return;
    }
    if (it == instances_.end()) {
        if (!make_room(source)) return;
        // The instance keeps counting against the source that first announced it, even when others
        // renew it later.
        it = instances_.emplace(key, Instance{ptr->target, browse->type, {}, {}, {}, {}, source, {}, 0}).first;
    }
    it->second.ptr = timed(r.ttl, now);
}

void MdnsBrowser::flush_older(const Record& r, Clock::time_point now) {
    // A cache-flush record replaces the records of its set received more than a second ago: they
    // stay one more second. A goodbye (lifetime 0) withdraws only itself.
    if (!r.cache_flush || r.ttl == 0) return;
    const auto cut = [&](Timed& t) {
        // An address received 5 s ago with 100 s left is cut to one second; one received half a
        // second ago is kept. The second condition keeps the cut from prolonging an entry that is
        // about to expire anyway.
        if (t.received + 1s < now && t.expires > now + 1s) t.expires = now + 1s;
    };
    if (r.type == type::A || r.type == type::AAAA) {
        const auto h = hosts_.find(r.name.key());
        if (h == hosts_.end()) return;
        for (auto& [addr, t] : h->second.addresses) {
            // An A record flushes only the IPv4 addresses of the host, an AAAA record only the
            // IPv6 ones.
            if ((r.type == type::A) == addr.is_v4()) cut(t);
        }
    }
}

bool MdnsBrowser::host_referenced(const std::string& key) const {
    return std::any_of(instances_.begin(), instances_.end(),
                       [&](const auto& kv) { return kv.second.srv && kv.second.srv->first.target.key() == key; });
}

// Stores, renews or withdraws one address of a host. A new host is accepted only when a cached SRV
// record names it; an address that arrives before its SRV is dropped, and tick asks for it once
// the SRV is known.
void MdnsBrowser::take_address(const Record& r, const ip::address& a, Clock::time_point now) {
    const std::string key = r.name.key();
    auto h = hosts_.find(key);
    if (h == hosts_.end()) {
        if (r.ttl == 0 || !host_referenced(key)) return;
        h = hosts_.emplace(key, Host{r.name, {}}).first;
    }
    auto& addrs = h->second.addresses;
    auto it = addrs.find(a);
    if (r.ttl == 0) {
        if (it != addrs.end()) it->second.expires = now;
        return;
    }
    if (it == addrs.end()) {
        if (addrs.size() >= limits_.max_addresses) {
            // Make room by dropping the address closest to expiry.
            auto oldest = std::min_element(addrs.begin(), addrs.end(),
                                           [](const auto& x, const auto& y) { return x.second.expires < y.second.expires; });
            addrs.erase(oldest);
        }
        addrs.emplace(a, timed(r.ttl, now));
    } else {
        it->second = timed(r.ttl, now);
    }
}

void MdnsBrowser::on_response(const Message& response, Clock::time_point now, const ip::address& source) {
    if (browses_.empty() || !response.is_response()) return;
    // Points into `response`, so the list is good only during this call.
    std::vector<const Record*> records;
    for (const auto* section : {&response.answers, &response.authorities, &response.additionals}) {
        for (const auto& r : *section) {
            if (r.rclass == kClassIn) records.push_back(&r);
        }
    }
    // PTR records first so that the SRV and TXT records of a new instance find it, then SRV so
    // that the addresses of its host are wanted.
    for (const auto* r : records) {
        if (r->type == type::PTR) take_ptr(*r, now, source);
    }
    for (const auto* r : records) {
        const auto it = instances_.find(r->name.key());
        if (it == instances_.end()) continue;
        if (const auto* srv = std::get_if<SrvData>(&r->data)) {
            // Replaces the earlier record outright, including for a goodbye, whose lifetime of 0
            // makes it expire at once.
            it->second.srv.emplace(*srv, timed(r->ttl, now));
        } else if (const auto* txt = std::get_if<TxtData>(&r->data)) {
            std::size_t bytes = 0;
            // Counts the length byte of each string as well: "v=1" and "os=x" make 4 + 5 = 9
            // bytes. A set over the limits is skipped, and an earlier one stays in place.
            for (const auto& s : txt->strings) bytes += s.size() + 1;
            if (bytes > limits_.max_txt_bytes || txt->strings.size() > limits_.max_txt_strings) continue;
            it->second.txt.emplace(*txt, timed(r->ttl, now));
        }
    }
    // Flushing first brings the expiry of superseded addresses forward, so they are early
    // candidates when take_address has to make room.
    for (const auto* r : records) flush_older(*r, now);
    for (const auto* r : records) {
        if (const auto* a = std::get_if<AData>(&r->data)) {
            take_address(*r, ip::address(ip::address_v4(a->address)), now);
        } else if (const auto* a6 = std::get_if<AaaaData>(&r->data)) {
            take_address(*r, ip::address(ip::address_v6(a6->address)), now);
        }
    }
    // Once for the whole message, so a browse sees one combined change instead of one per record.
    report(now);
}

// Joins the cached records into a service. Nothing is returned unless PTR, SRV and TXT are all
// alive and the SRV's host has at least one live address.
std::optional<ResolvedService> MdnsBrowser::resolve(const Instance& i, Clock::time_point now) const {
    if (!i.ptr.alive(now) || !i.srv || !i.srv->second.alive(now) || !i.txt || !i.txt->second.alive(now)) {
        return std::nullopt;
    }
    const auto h = hosts_.find(i.srv->first.target.key());
    if (h == hosts_.end()) return std::nullopt;
    ResolvedService s;
    for (const auto& [addr, t] : h->second.addresses) {
        if (t.alive(now)) s.addresses.push_back(addr);
    }
    if (s.addresses.empty()) return std::nullopt;
    s.full_name = i.name.to_string();
    s.host = i.srv->first.target.to_string();
    s.port = i.srv->first.port;
    s.txt = i.txt->first.strings;
    return s;
}

void MdnsBrowser::publish(const Name& type, const BrowseEvent& event) {
    for (auto& b : browses_) {
        if (b.type == type) b.stream->push(event);
    }
}

void MdnsBrowser::report(Clock::time_point now) {
    for (auto it = instances_.begin(); it != instances_.end();) {
        Instance& i = it->second;
        auto current = resolve(i, now);
        // A resolved instance earns a fresh set of tries in case its records go missing later.
        if (current) i.resolve_queries = 0;
        // Silent when nothing changed. A new or changed service is pushed whole; one that no
        // longer resolves is pushed as removed, under the name it was reported with.
        if (current != i.reported) {
            if (current) {
                publish(i.type, *current);
            } else {
                publish(i.type, ServiceRemoved{i.reported->full_name});
            }
            i.reported = std::move(current);
        }
        // Only the loss of the PTR deletes an instance. resolve needs a live PTR too, so the
        // removal has been published by now.
        if (!i.ptr.alive(now)) {
            it = instances_.erase(it);
        } else {
            ++it;
        }
    }
    // Collected after the loop above, so hosts that only deleted instances used are dropped as
    // well.
    std::set<std::string> referenced;
    for (const auto& [key, i] : instances_) {
        if (i.srv) referenced.insert(i.srv->first.target.key());
    }
    for (auto it = hosts_.begin(); it != hosts_.end();) {
        std::erase_if(it->second.addresses, [&](const auto& kv) { return !kv.second.alive(now); });
        if (it->second.addresses.empty() || !referenced.contains(it->first)) {
            it = hosts_.erase(it);
        } else {
            ++it;
        }
    }
}

void MdnsBrowser::add_known_answers(Message& query, Clock::time_point now) const {
    for (const auto& [key, i] : instances_) {
        if (query.answers.size() >= kMaxKnownAnswers) break;
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(i.ptr.expires - now).count();
        // Lists a pointer only while more than half its lifetime is left: of 120 s, 70 s left is
        // listed with 70 as its lifetime, 60 s left is not.
        if (left > static_cast<long>(i.ptr.ttl / 2)) {
            query.answers.push_back(Record{i.type, type::PTR, kClassIn, false,
                                           static_cast<std::uint32_t>(left), PtrData{i.name}});
        }
    }
}

// Asks for every browsed type right away and leaves the query schedule of tick untouched.
std::optional<Message> MdnsBrowser::browse_query(Clock::time_point now) const {
    if (browses_.empty()) return std::nullopt;
    Message q;
    for (const auto& b : browses_) ask(q, b.type, type::PTR);
    add_known_answers(q, now);
    return q;
}

std::optional<Message> MdnsBrowser::tick(Clock::time_point now) {
    // A browse whose reader gave up is dropped.
    std::erase_if(browses_, [](const Browse& b) { return b.stream->closed(); });
    // Runs before the questions are gathered, so that expired instances and addresses are not
    // refreshed, and runs even when no browse is left.
    report(now);
    if (browses_.empty()) return std::nullopt;
    Message q;
    bool browse_due = false;
    for (auto& b : browses_) {
        if (now < b.next_query) continue;
        browse_due = true;
        ask(q, b.type, type::PTR);
        b.next_query = now + b.interval;
        b.interval = std::min<Clock::duration>(b.interval * 2, kMaxQueryInterval);
    }
    for (auto& [key, i] : instances_) {
        // The refresh asks for the whole type. At 80 per cent of its lifetime the entry is too old
        // for add_known_answers to list, so its owner is not kept from answering.
        if (refresh_due(i.ptr.refresh_stage, i.ptr.ttl, i.ptr.received, now)) {
            ++i.ptr.refresh_stage;
            ask(q, i.type, type::PTR);
            browse_due = true;
        }
        const bool missing = !i.srv || !i.txt || !hosts_.contains(i.srv->first.target.key());
        if (missing && i.resolve_queries < kMaxResolveQueries && now >= i.last_query + kResolveRetry) {
            i.last_query = now;
            ++i.resolve_queries;
            // The host is known only from the SRV record, so its addresses are asked for on a
            // later try.
            if (!i.srv || !i.txt) {
                ask(q, i.name, type::SRV);
                ask(q, i.name, type::TXT);
            } else {
                ask(q, i.srv->first.target, type::A);
                ask(q, i.srv->first.target, type::AAAA);
            }
        }
        if (i.srv && refresh_due(i.srv->second.refresh_stage, i.srv->second.ttl, i.srv->second.received, now)) {
            ++i.srv->second.refresh_stage;
            ask(q, i.name, type::SRV);
        }
        if (i.txt && refresh_due(i.txt->second.refresh_stage, i.txt->second.ttl, i.txt->second.received, now)) {
            ++i.txt->second.refresh_stage;
            ask(q, i.name, type::TXT);
        }
    }
    for (auto& [key, h] : hosts_) {
        for (auto& [addr, t] : h.addresses) {
            if (refresh_due(t.refresh_stage, t.ttl, t.received, now)) {
                ++t.refresh_stage;
                ask(q, h.name, addr.is_v4() ? type::A : type::AAAA);
            }
        }
    }
    if (q.questions.empty()) return std::nullopt;
    // Known answers are pointers, so they go along only when a question for a type does.
    if (browse_due) add_known_answers(q, now);
    return q;
}

}  // namespace quorvi::discovery
