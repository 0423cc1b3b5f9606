/*
 * Picks the relay connection that carries each outgoing packet, and merges the events of many
 * connections into one receive handler and one online flag. The public methods work on a shared
 * Core, whose entries each own a connection and note when it was last used. An incoming packet
 * records the relay its sender was last heard through, and route() consults that record first, so
 * receiving steers sending. Connection callbacks hold the Core weakly and do nothing once it is
 * gone. There are no locks: the code relies on the single executor that the header demands.
 */
#include "core/p2p/RelayClientSet.hpp"

#include "core/wan/InsecureRelayTlsVerifier.hpp"
#include "core/wan/TlsClient.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

namespace quorvi::p2p {

using Clock = std::chrono::steady_clock;

namespace {

// Peers whose last relay we remember, at most; beyond it the memory starts afresh.
constexpr std::size_t kMaxRememberedPeers = 4096;

// The URL as relays are matched: without trailing slashes.
std::string match_key(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    // Any other difference in the text gives a different key: "a/b//" and "a/b" match, "a/b" and
    // "a/B" do not.
    return std::string(url);
}

}  // namespace

struct RelayClientSet::Core : std::enable_shared_from_this<Core> {
    // Entries sit behind unique_ptr, so an Entry* stays valid while the vector grows. It dangles
    // once add_on_demand() evicts that entry, so do not keep one across calls to route().
    struct Entry {
        std::string match;
        bool on_demand = false;
        Clock::time_point last_used{};
        std::unique_ptr<RelayConnection> connection;
    };

    Core(const boost::asio::any_io_executor& ex, std::shared_ptr<wan::ClientTlsContext> tls_context,
         const identity::Ed25519SecretKey& secret, RelayClientOptions opts)
        : executor(ex), tls(std::move(tls_context)), key(secret), options(opts) {}

    boost::asio::any_io_executor executor;
    std::shared_ptr<wan::ClientTlsContext> tls;
    identity::Ed25519SecretKey key;
    RelayClientOptions options;
    std::vector<std::unique_ptr<Entry>> entries;  // the map's, then the on-demand ones
    // Values are match keys rather than Entry pointers, so a record may outlive its evicted
    // connection; route() then finds no entry and falls through to the hint.
    std::map<RelayKey, std::string> last_relay_of;  // peer -> match key of the relay it last came through
    ReceiveHandler receive;
    std::function<void(bool)> online_changed;
    bool was_online = false;

    Entry* find(const std::string& match) const {
        const auto it = std::ranges::find_if(entries, [&](const auto& e) { return e->match == match; });
        return it == entries.end() ? nullptr : it->get();
    }

    Entry* add(wan::RelayConfig relay, bool on_demand) {
        auto entry = std::make_unique<Entry>();
        entry->match = match_key(relay.url.text());
        entry->on_demand = on_demand;
        entry->last_used = Clock::now();
        // The connection is owned by an entry of this Core, so a strong pointer in its callbacks
        // would form a cycle. weak_from_this() needs the Core to be held by a shared_ptr already,
        // which is why create() adds relays after make_shared and not in the constructor.
        std::weak_ptr<Core> weak = weak_from_this();
        const std::string url = relay.url.text();
        const std::string match = entry->match;
        RelayConnection::Events events{
            [weak, url, match](const RelayKey& source, std::span<const std::uint8_t> packet) {
                if (auto core = weak.lock()) core->received(source, packet, url, match);
            },
            [weak](RelayConnectionState) {
                if (auto core = weak.lock()) core->state_changed();
            }};
        entry->connection =
            std::make_unique<RelayConnection>(executor, tls, std::move(relay), key, options, std::move(events));
        entries.push_back(std::move(entry));
        return entries.back().get();
    }

    // A connection to a relay outside the map, for a dialled peer; none when the hint is no relay
    // URL we could dial or on-demand connections are off.
    Entry* add_on_demand(const std::string& hint) {
        // This check also guards the eviction below: with a limit of 0 and no on-demand entries, 0
        // >= 0 would hold and erase() would be given end().
        if (options.max_on_demand_relays == 0) return nullptr;
        const auto url = wan::RelayUrl::parse(hint);
        // RelayConnection ends every attempt on a URL without TLS, so such a hint is turned away
        // here before it can take a slot or evict a working connection.
        const auto target = wan::parse_url_target(hint);
        if (!url || !target || !target->tls) return nullptr;
        const auto on_demand = std::ranges::count_if(entries, [](const auto& e) { return e->on_demand; });
        // With the default limit of 8, the ninth on-demand relay evicts the one with the oldest
        // last_used. Entries of the map are not counted and not evicted.
        if (static_cast<std::size_t>(on_demand) >= options.max_on_demand_relays) {
            auto oldest = entries.end();
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if ((*it)->on_demand && (oldest == entries.end() || (*it)->last_used < (*oldest)->last_used)) oldest = it;
            }
            entries.erase(oldest);
            // A connection being destroyed reports no state change, so the online flag has to be
            // recomputed by hand in case the evicted one was the last online.
            state_changed();
        }
        return add(wan::build_relay_config(*url, std::nullopt, ""), true);
    }

    Entry* first_of_map(RelayConnectionState state) const {
        for (const auto& e : entries) {
            if (!e->on_demand && e->connection->state() == state) return e.get();
        }
        return nullptr;
    }

    // The relay a packet to `destination` leaves by (see the header); creates an on-demand
    // connection for an unknown hint when `create`.
    Entry* route(const RelayKey& destination, const std::string& hint, bool create) {
        // The remembered relay counts only while it is online; otherwise the hint or the map
        // decides, and the record is kept for when that relay returns.
        if (const auto it = last_relay_of.find(destination); it != last_relay_of.end()) {
            if (auto* e = find(it->second); e && e->connection->state() == RelayConnectionState::online) return e;
        }
        if (!hint.empty()) {
            // A known relay is returned whatever its state. If it is waiting to reconnect, its
            // send() refuses the packet, and the relays of the map are not tried instead.
            if (auto* e = find(match_key(hint))) return e;
            return create ? add_on_demand(hint) : nullptr;
        }
        // A relay that is still connecting comes second because its connection queues packets
        // until the login succeeds. One that is waiting between attempts would refuse them, so it
        // is not considered.
        if (auto* e = first_of_map(RelayConnectionState::online)) return e;
        return first_of_map(RelayConnectionState::connecting);
    }

    void received(const RelayKey& source, std::span<const std::uint8_t> packet, const std::string& url,
                  const std::string& match) {
        // Incoming traffic counts as use too, so an on-demand relay that mostly delivers packets
        // is not the first to be evicted.
        if (auto* e = find(match)) e->last_used = Clock::now();
        // A known peer only overwrites its record, so a full table is cleared just when a new peer
        // appears: the 4097th distinct source empties it and becomes its first record.
        if (last_relay_of.size() >= kMaxRememberedPeers && !last_relay_of.contains(source)) last_relay_of.clear();
        last_relay_of[source] = match;
        if (receive) receive(source, packet, url);
    }

    bool any_online() const {
        return std::ranges::any_of(entries,
                                   [](const auto& e) { return e->connection->state() == RelayConnectionState::online; });
    }

    void state_changed() {
        const bool now_online = any_online();
        // Only a change of the combined state is reported: with two relays online, losing one
        // calls nothing, and losing the second calls the handler with false. The new value is
        // stored before the call, so a nested state change compares against it.
        if (now_online == was_online) return;
        was_online = now_online;
        if (online_changed) online_changed(now_online);
    }
};

RelayClientSet::RelayClientSet(std::shared_ptr<Core> core) : core_(std::move(core)) {}

RelayClientSet::~RelayClientSet() {
    // Connections stop as they go; no handler is called from here on.
    core_->receive = nullptr;
    core_->online_changed = nullptr;
    core_->entries.clear();
}

Result<std::unique_ptr<RelayClientSet>> RelayClientSet::create(const boost::asio::any_io_executor& executor,
                                                               const identity::Ed25519SecretKey& key,
                                                               std::vector<wan::RelayConfig> relays,
                                                               bool allow_insecure_tls, RelayClientOptions options) {
    auto tls = wan::ClientTlsContext::create(allow_insecure_tls ? wan::insecure_relay_tls_verifier_factory(nullptr)
                                                                : nullptr);
    if (!tls) return fail(QuorviError::wan(fmt::format("relay client init failed: {}", tls.error())));
    auto core = std::make_shared<Core>(executor, std::shared_ptr<wan::ClientTlsContext>(std::move(*tls)), key, options);
    for (auto& relay : relays) {
        // The first of several relays with the same key wins, along with its access token. The
        // lookup must come before add(), which moves the relay's contents away.
        if (!core->find(match_key(relay.url.text()))) core->add(std::move(relay), false);
    }
    return std::unique_ptr<RelayClientSet>(new RelayClientSet(std::move(core)));
}

bool RelayClientSet::send(const RelayKey& destination, std::span<const std::uint8_t> packet,
                          const std::string& relay_url_hint) {
    if (packet.empty() || packet.size() > kMaxRelayClientPacketLen) return false;
    auto* entry = core_->route(destination, relay_url_hint, true);
    if (!entry) return false;
    // Set before the connection has accepted the packet, so a refused send also protects an
    // on-demand relay from eviction.
    entry->last_used = Clock::now();
    return entry->connection->send(destination, packet);
}

void RelayClientSet::set_receive_handler(ReceiveHandler handler) { core_->receive = std::move(handler); }

bool RelayClientSet::online() const { return core_->any_online(); }

std::optional<std::string> RelayClientSet::route_for(const RelayKey& destination,
                                                     const std::string& relay_url_hint) const {
    // Asking for a route must not open a connection, hence create is false: an unknown hint gives
    // no route here, although send() would dial it.
    const auto* entry = core_->route(destination, relay_url_hint, false);
    if (!entry || entry->connection->state() != RelayConnectionState::online) return std::nullopt;
    return entry->connection->url().text();
}

void RelayClientSet::set_online_handler(std::function<void(bool)> handler) {
    core_->online_changed = std::move(handler);
}

std::vector<std::string> RelayClientSet::home_relays() const {
    std::vector<std::string> out;
    for (const auto& e : core_->entries) {
        if (e->on_demand) continue;
        auto status = e->connection->status();
        if (status.state == RelayConnectionState::online) out.push_back(std::move(status.url));
    }
    return out;
}

std::vector<RelayConnectionStatus> RelayClientSet::statuses() const {
    std::vector<RelayConnectionStatus> out;
    for (const auto& e : core_->entries) out.push_back(e->connection->status());
    return out;
}

std::optional<std::chrono::microseconds> RelayClientSet::rtt(const std::string& url) const {
    // An unknown URL and a relay without a measurement both give nullopt, so callers cannot tell
    // the two apart.
    const auto* entry = core_->find(match_key(url));
    if (!entry) return std::nullopt;
    return entry->connection->status().rtt;
}

void RelayClientSet::reconnect_all() {
    // restart() resets backoffs and cancels a timer without calling a handler, so the entries
    // cannot change during this loop.
    for (const auto& e : core_->entries) e->connection->restart();
}

}  // namespace quorvi::p2p
