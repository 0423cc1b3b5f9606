#include "core/discovery/MdnsDaemon.hpp"

#include "core/wan/InterfaceWatcher.hpp"
#include "core/discovery/LinkPrefix.hpp"
#include "core/discovery/MdnsBrowser.hpp"
#include "core/discovery/MdnsResponder.hpp"
#include "core/discovery/MdnsSockets.hpp"
#include "core/wan/InterfaceAddresses.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <net/if.h>

namespace quorvi::discovery {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTick = 250ms;
constexpr auto kRescanDelay = 50ms;
constexpr auto kRescanPoll = 30s;
// How long a stop waits for the daemon's thread to send the goodbyes and end before it stops the
// thread's loop itself.
constexpr auto kStopGrace = 250ms;
constexpr std::uint32_t kLegacyMaxTtl = 10;

// One interface the daemon serves, the addresses it publishes there and the prefixes of its link.
struct Link {
    std::string name;
    std::vector<asio::ip::address> v4;
    std::vector<asio::ip::address> v6;
    std::vector<LinkPrefix> prefixes;

    InterfaceAddresses published() const {
        InterfaceAddresses a{v4};
        a.addresses.insert(a.addresses.end(), v6.begin(), v6.end());
        return a;
    }
    bool operator==(const Link&) const = default;
};

struct PendingAnnouncement {
    dns::Name full_name;
    Clock::time_point due;
    int left;
};

}  // namespace

struct MdnsDaemon::Impl {
    explicit Impl(MdnsOptions o) : options(std::move(o)), sockets(io), watcher(io.get_executor()), tick_timer(io), rescan_timer(io) {}

    MdnsOptions options;
    asio::io_context io;
    MdnsSockets sockets;
    wan::InterfaceWatcher watcher;
    asio::steady_timer tick_timer;
    asio::steady_timer rescan_timer;
    std::thread thread;
    std::promise<void> thread_ended;
    std::mutex lifecycle;
    bool stopped = false;
    // Set by the closing step: no timer is armed and no rescan runs from then on. Touched on the
    // daemon's thread, and on the stopping thread once that one has ended.
    bool closing = false;

    // Touched on the daemon's thread only (after start).
    std::map<unsigned, Link> links;
    MdnsResponder responder;
    MdnsBrowser browser;
    std::vector<PendingAnnouncement> announcements;

    bool selected(const wan::InterfaceAddress& a) const {
        if ((a.flags & IFF_UP) == 0 || (a.flags & IFF_MULTICAST) == 0 || (a.flags & IFF_LOOPBACK) != 0) return false;
        if (a.index == 0) return false;
        return options.interfaces.empty() ||
               std::find(options.interfaces.begin(), options.interfaces.end(), a.name) != options.interfaces.end();
    }

    std::map<unsigned, Link> scan() const {
        std::map<unsigned, Link> out;
        const auto list = wan::list_interface_addresses();
        if (!list) return links;
        for (const auto& a : *list) {
            if (!selected(a)) continue;
            Link& l = out[a.index];
            l.name = a.name;
            auto& family = a.address.is_v4() ? l.v4 : l.v6;
            if (std::find(family.begin(), family.end(), a.address) == family.end()) family.push_back(a.address);
            const LinkPrefix prefix{a.address, wan::prefix_length(a.netmask)};
            if (std::find(l.prefixes.begin(), l.prefixes.end(), prefix) == l.prefixes.end()) l.prefixes.push_back(prefix);
        }
        return out;
    }

    void send_on(unsigned ifindex, const Link& link, const dns::Message& m) {
        const auto bytes = dns::write_message(m);
        if (!bytes) return;
        if (!link.v4.empty()) sockets.send(false, ifindex, *bytes);
        if (!link.v6.empty()) sockets.send(true, ifindex, *bytes);
    }

    void send_all(const dns::Message& m) {
        for (const auto& [index, link] : links) send_on(index, link, m);
    }

    // Follows the interface list: joins new interfaces, says goodbye for addresses that went
    // away, announces on interfaces that are new or gained addresses.
    void rescan() {
        auto next = scan();
        for (const auto& [index, link] : next) {
            const auto old = links.find(index);
            if (old == links.end()) {
                sockets.join(index);
                if (!responder.empty()) send_on(index, link, responder.announcement_all(link.published()));
                if (auto q = browser.browse_query(Clock::now())) send_on(index, link, *q);
                continue;
            }
            if (old->second == link) continue;
            const auto before = old->second.published().addresses;
            const auto after = link.published().addresses;
            std::vector<asio::ip::address> gone;
            for (const auto& a : before) {
                if (std::find(after.begin(), after.end(), a) == after.end()) gone.push_back(a);
            }
            if (auto bye = responder.address_goodbye(gone)) send_on(index, link.v4.empty() && link.v6.empty() ? old->second : link, *bye);
            const bool gained = std::any_of(after.begin(), after.end(), [&](const auto& a) {
                return std::find(before.begin(), before.end(), a) == before.end();
            });
            if (gained && !responder.empty()) send_on(index, link, responder.announcement_all(link.published()));
        }
        for (const auto& [index, link] : links) {
            if (!next.contains(index)) sockets.leave(index);
        }
        links = std::move(next);
    }

    // A handler that completed before the closing step cancelled its timer still runs after it:
    // it finds `closing` set and arms nothing.
    void schedule_rescan(Clock::duration delay) {
        if (closing) return;
        rescan_timer.expires_after(delay);
        rescan_timer.async_wait([this](const boost::system::error_code& ec) {
            if (ec || closing) return;
            rescan();
            schedule_rescan(kRescanPoll);
        });
    }

    void on_datagram(std::span<const std::uint8_t> bytes, const udp::endpoint& from, unsigned ifindex) {
        const auto link = links.find(ifindex);
        if (link == links.end()) return;  // not an interface we serve
        // Neither a query nor a response from off the link is a neighbour's: an answer would
        // go to whatever address the sender chose, and its records would poison the cache.
        if (!on_link(from.address(), link->second.prefixes)) return;
        auto m = dns::parse_message(bytes);
        if (!m) return;
        if (m->is_response()) {
            browser.on_response(*m, Clock::now(), from.address());
            return;
        }
        auto answer = responder.answer(*m, link->second.published());
        if (!answer) return;
        const bool legacy = from.port() != 5353;
        const bool unicast = legacy || std::any_of(m->questions.begin(), m->questions.end(),
                                                   [](const dns::Question& q) { return q.unicast_response; });
        if (legacy) {
            // A one-shot resolver: echo its id and questions, keep lifetimes short.
            answer->id = m->id;
            answer->questions = m->questions;
            for (auto* section : {&answer->answers, &answer->additionals}) {
                for (auto& r : *section) r.ttl = std::min(r.ttl, kLegacyMaxTtl);
            }
        }
        const auto out = dns::write_message(*answer);
        if (!out) return;
        const bool v6 = from.address().is_v6();
        if (unicast) {
            sockets.send(v6, ifindex, *out, &from);
        } else {
            sockets.send(v6, ifindex, *out);
        }
    }

    void tick() {
        const auto now = Clock::now();
        for (auto& a : announcements) {
            if (a.due > now) continue;
            for (const auto& [index, link] : links) send_on(index, link, responder.announcement(a.full_name, link.published()));
            --a.left;
            a.due = now + 1s;
        }
        std::erase_if(announcements, [](const PendingAnnouncement& a) { return a.left <= 0; });
        if (auto q = browser.tick(now)) send_all(*q);
    }

    void schedule_tick() {
        if (closing) return;
        tick_timer.expires_after(kTick);
        tick_timer.async_wait([this](const boost::system::error_code& ec) {
            if (ec || closing) return;
            tick();
            schedule_tick();
        });
    }

    void say_goodbye(const dns::Name& full_name) {
        for (const auto& [index, link] : links) {
            if (auto bye = responder.goodbye(full_name, link.published())) send_on(index, link, *bye);
        }
        std::erase_if(announcements, [&](const PendingAnnouncement& a) { return a.full_name == full_name; });
        responder.remove(full_name);
    }

    // Sends the goodbyes of every registered service, ends every browse, closes the timers, the
    // watcher and the sockets, and stops the loop whatever is still queued behind it.
    void close() {
        closing = true;
        std::vector<dns::Name> names;
        responder.for_each([&](const dns::Name& n) { names.push_back(n); });
        for (const auto& n : names) say_goodbye(n);
        browser.end_all();
        tick_timer.cancel();
        rescan_timer.cancel();
        watcher.stop();
        sockets.close();
        io.stop();
    }
};

MdnsOptions MdnsOptions::from_environment() {
    MdnsOptions o;
    const char* raw = std::getenv("QUORVI_MDNS_INTERFACES");
    if (raw == nullptr) return o;
    std::string item;
    for (const char* p = raw;; ++p) {
        if (*p == '\0' || *p == ',' || *p == ' ' || *p == '\t') {
            if (!item.empty()) o.interfaces.push_back(std::move(item));
            item.clear();
            if (*p == '\0') break;
        } else {
            item += *p;
        }
    }
    return o;
}

MdnsDaemon::MdnsDaemon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::shared_ptr<MdnsDaemon>, std::string> MdnsDaemon::create(MdnsOptions options) {
    auto impl = std::make_unique<Impl>(std::move(options));
    if (auto opened = impl->sockets.open(); !opened) return std::unexpected(opened.error());
    Impl* d = impl.get();
    d->sockets.start([d](std::span<const std::uint8_t> bytes, const udp::endpoint& from, unsigned ifindex) {
        d->on_datagram(bytes, from, ifindex);
    });
    d->rescan();
    d->watcher.start([d] { d->schedule_rescan(kRescanDelay); });
    d->schedule_rescan(kRescanPoll);
    d->schedule_tick();
    // The thread inherits the calling thread's network namespace.
    d->thread = std::thread([d] {
        d->io.run();
        d->thread_ended.set_value();
    });
    return std::shared_ptr<MdnsDaemon>(new MdnsDaemon(std::move(impl)));
}

MdnsDaemon::~MdnsDaemon() { shutdown(); }

std::expected<void, std::string> MdnsDaemon::register_service(const ServiceInfo& service) {
    std::lock_guard lock(impl_->lifecycle);
    if (impl_->stopped) return std::unexpected("the daemon has shut down");
    asio::post(impl_->io, [d = impl_.get(), service] {
        d->responder.add(service);
        std::erase_if(d->announcements, [&](const PendingAnnouncement& a) { return a.full_name == service.full_name(); });
        // Announced at once and again one second later.
        d->announcements.push_back({service.full_name(), Clock::now(), 2});
        d->tick();
    });
    return {};
}

void MdnsDaemon::unregister(const std::string& full_name) {
    std::lock_guard lock(impl_->lifecycle);
    if (impl_->stopped) return;
    const auto name = dns::Name::from_string(full_name);
    if (!name) return;
    asio::post(impl_->io, [d = impl_.get(), n = *name] { d->say_goodbye(n); });
}

std::expected<std::shared_ptr<BrowseStream>, std::string> MdnsDaemon::browse(std::string_view type) {
    const auto name = dns::Name::from_string(type);
    if (!name || name->labels.size() < 2) return std::unexpected(fmt::format("invalid service type '{}'", type));
    auto stream = std::make_shared<BrowseStream>();
    std::lock_guard lock(impl_->lifecycle);
    if (impl_->stopped) return std::unexpected("the daemon has shut down");
    asio::post(impl_->io, [d = impl_.get(), n = *name, stream] {
        d->browser.add_browse(n, stream, Clock::now());
        d->tick();
    });
    return stream;
}

void MdnsDaemon::shutdown() {
    {
        std::lock_guard lock(impl_->lifecycle);
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    Impl* d = impl_.get();
    // A flood of datagrams is not worked through first: the batch in hand ends at its next
    // datagram, and no further batch is read.
    d->sockets.stop_reading();
    // Queued behind what register_service, unregister and browse posted before.
    asio::post(d->io, [d] { d->close(); });
    if (d->thread.get_id() == std::this_thread::get_id()) {
        d->thread.detach();
        return;
    }
    // The thread's end never depends on what else is queued: past the grace its loop is stopped
    // from here, and then the join waits for one handler at most.
    if (d->thread_ended.get_future().wait_for(kStopGrace) != std::future_status::ready) d->io.stop();
    d->thread.join();
    // The daemon's thread is gone and this one owns the daemon: what that thread left queued runs
    // here, the closing step among it when the grace ran out first, with nothing armed again.
    d->closing = true;
    d->io.restart();
    d->io.poll();
}

}  // namespace quorvi::discovery
