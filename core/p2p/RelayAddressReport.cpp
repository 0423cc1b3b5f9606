/*
 * Learns the addresses relays see for this endpoint by sending them STUN requests through the
 * packet layer, and passes matching answers back to that layer. A round runs from new_round()
 * through an asynchronous host lookup to resolved(), which creates the probes and sends the first
 * requests. From then on a single timer drives resends and the next round, while on_stun() settles
 * probes as answers come in. The probes, timer and lookup flags have no lock, so everything that
 * touches them has to run on the strand.
 */
#include "core/p2p/RelayAddressReport.hpp"

#include "core/identity/Random.hpp"
#include "core/p2p/StrandBound.hpp"
#include "core/wan/HostResolver.hpp"
#include "core/wan/SocketAddressText.hpp"
#include "core/wan/StunMessage.hpp"
#include "core/wan/WanLog.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

namespace quorvi::p2p {

namespace {

using boost::asio::ip::udp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxRelays = 16;

struct Target {
    std::string host;
    std::uint16_t port = 0;
};

// One request of a round: to one relay address, resent under the same transaction id.
struct Probe {
    udp::endpoint server;
    wan::StunTransactionId transaction_id{};
    // While this is 0 nothing has been asked, so on_stun() accepts no answer for the probe.
    unsigned sent = 0;
    Clock::time_point next_send{};
    // The wait that follows the next request; it doubles with each one sent, up to `max_retry`.
    std::chrono::milliseconds gap{};
    bool answered = false;
};

// IPv4-mapped IPv6 addresses are passed over for IPv6, since they would reach the relay over IPv4
// and show nothing about an IPv6 mapping.
std::optional<udp::endpoint> first_of_family(const std::vector<boost::asio::ip::address>& addresses, bool v6,
                                             std::uint16_t port) {
    for (const auto& a : addresses) {
        if (a.is_v4() && !v6) return udp::endpoint(a, port);
        if (a.is_v6() && v6 && !a.to_v6().is_v4_mapped()) return udp::endpoint(a, port);
    }
    return std::nullopt;
}

}  // namespace

// The state lives behind a shared pointer so that the timer, lookup and STUN callbacks can hold
// weak ones: a callback that outlives the report finds nothing to lock and returns.
struct RelayAddressReport::Impl : std::enable_shared_from_this<Impl> {
    boost::asio::any_io_executor strand;
    std::shared_ptr<PacketLayer> layer;  // null once stopped
    std::vector<Target> targets;
    RelayAddressReportConfig config;
    boost::asio::steady_timer timer;
    std::vector<Probe> probes;
    Clock::time_point next_round{};
    // At most one lookup runs; a round that begins meanwhile looks up anew once it has ended.
    bool resolving = false;
    // Set by a round that begins during a lookup; the answer of that lookup is then discarded and
    // the hosts are looked up again.
    bool resolve_again = false;

    Impl(const boost::asio::any_io_executor& s, std::shared_ptr<PacketLayer> l, std::vector<Target> t,
         RelayAddressReportConfig c)
        : strand(s), layer(std::move(l)), targets(std::move(t)), config(c), timer(s) {}

    bool running() const { return layer != nullptr && !layer->closed(); }

    void begin() {
        // The layer keeps this handler while this object keeps the layer, so a strong pointer here
        // would form a cycle and neither would be freed.
        layer->set_stun_handler([weak = weak_from_this()](std::span<const std::uint8_t> datagram, const udp::endpoint& from) {
            if (auto self = weak.lock()) self->on_stun(datagram, from);
        });
        new_round();
    }

    void new_round() {
        if (!running()) return stop();
        // Dropping the probes also drops their transaction ids, so a late answer to the previous
        // round no longer matches anything.
        probes.clear();
        next_round = Clock::now() + config.refresh;
        // Armed before the lookup, with no probes yet, so the next round comes even if the lookup
        // fails or finds no address.
        arm();
        if (resolving) {
            resolve_again = true;
            return;
        }
        resolve();
    }

    void resolve() {
        resolving = true;
        resolve_again = false;
        std::vector<std::string> hosts;
        for (const auto& t : targets) hosts.push_back(t.host);
        boost::asio::co_spawn(
            strand, wan::resolve_hosts(std::move(hosts), wan::AddressFamily::any, config.resolve_limit),
            boost::asio::bind_executor(strand, [weak = weak_from_this()](std::exception_ptr error,
                                                                         std::vector<std::vector<boost::asio::ip::address>> found) {
                auto self = weak.lock();
                if (!self) return;
                // Cleared before any return that leaves the report alive, since a flag left set
                // would keep later rounds from ever looking up again.
                self->resolving = false;
                if (!self->running()) return;
                // This answer belongs to an earlier round and may predate a network change, so it
                // is not used even when it succeeded.
                if (self->resolve_again) return self->resolve();
                if (!error) self->resolved(found);
            }));
    }

    void resolved(const std::vector<std::vector<boost::asio::ip::address>>& found) {
        const bool with_v6 = layer->v6_local().has_value();
        const auto now = Clock::now();
        for (std::size_t i = 0; i < targets.size() && i < found.size(); ++i) {
            for (const bool v6 : {false, true}) {
                if (v6 && !with_v6) continue;
                const auto server = first_of_family(found[i], v6, targets[i].port);
                if (!server) continue;
                // Relays that resolve to the same address and port share one probe, as a second
                // request would show the same mapping.
                if (std::ranges::any_of(probes, [&](const Probe& p) { return p.server == *server; })) continue;
                Probe p;
                p.server = *server;
                // A fresh random id per probe ties an answer to this request; resends keep it, so
                // an answer to any of them counts.
                identity::random_fill(p.transaction_id);
                p.next_send = now;
                p.gap = config.first_retry;
                probes.push_back(p);
            }
        }
        send_due(now);
        arm();
    }

    // A resend is due a full gap after the request before it left, however late that was.
    void send_due(Clock::time_point now) {
        for (auto& p : probes) {
            if (p.answered || p.sent >= config.attempts || p.next_send > now) continue;
            layer->send_raw(p.server, wan::build_stun_binding_request(p.transaction_id));
            ++p.sent;
            // With the default settings the requests leave at about 0, 0.5, 1.5, 3.5, 7.5 and 15.5
            // seconds, so all six fit within the 25 second round.
            p.next_send = Clock::now() + p.gap;
            p.gap = std::min(p.gap * 2, config.max_retry);
        }
    }

    // The timer wakes at the next resend or the next round, whichever comes first.
    void arm() {
        auto due = next_round;
        for (const auto& p : probes) {
            if (!p.answered && p.sent < config.attempts) due = std::min(due, p.next_send);
        }
        // Setting a new expiry cancels the wait already pending; its handler gets an error and
        // returns, so arm() can be called freely without piling up ticks. A handler that was
        // already queued at most ticks early, which sends only what is due.
        timer.expires_at(due);
        timer.async_wait(boost::asio::bind_executor(strand, [weak = weak_from_this()](const boost::system::error_code& ec) {
            auto self = weak.lock();
            if (!self || ec) return;
            self->tick();
        }));
    }

    void tick() {
        if (!running()) return stop();
        const auto now = Clock::now();
        // The new round arms the timer itself, so the steps below are skipped.
        if (now >= next_round) return new_round();
        send_due(now);
        arm();
    }

    void on_stun(std::span<const std::uint8_t> datagram, const udp::endpoint& from) {
        if (!running()) return;
        for (auto& p : probes) {
            // Sender and state are checked before the datagram is parsed. Probes differ in server
            // address, so at most one gets past this line for a given sender.
            if (p.answered || p.sent == 0 || p.server != from) continue;
            const auto mapped = wan::parse_stun_binding_response(datagram, p.transaction_id);
            if (!mapped) continue;
            p.answered = true;
            wan::log_debug("relay STUN {} saw us at {}", wan::socket_address_text(from), wan::socket_address_text(*mapped));
            layer->add_observed_address(*mapped);
            // The answered probe no longer needs a resend, so the wake time may move back to
            // another probe or to the next round.
            arm();
            return;
        }
    }

    void stop() {
        timer.cancel();
        probes.clear();
        // The handler is removed while the layer is still held. Letting go of the layer afterwards
        // makes running() false and a second stop() harmless, which matters because the destructor
        // also stops.
        if (layer) layer->set_stun_handler(nullptr);
        layer.reset();
    }
};

std::shared_ptr<RelayAddressReport> RelayAddressReport::start(const boost::asio::any_io_executor& strand,
                                                              std::shared_ptr<PacketLayer> layer,
                                                              const std::vector<wan::RelayConfig>& relays,
                                                              RelayAddressReportConfig config) {
    std::vector<Target> targets;
    for (const auto& relay : relays) {
        // Relays without a discovery port or a host take no place among the 16; the limit counts
        // accepted targets only.
        if (!relay.quic_discovery_port || targets.size() == kMaxRelays) continue;
        auto host = relay.url.host();
        if (!host) continue;
        targets.push_back({std::move(*host), *relay.quic_discovery_port});
    }
    if (targets.empty() || !layer) return nullptr;
    // With zero attempts no probe would ever be sent, so at least one request is allowed.
    config.attempts = std::max(config.attempts, 1u);
    auto impl = std::make_shared<Impl>(strand, std::move(layer), std::move(targets), config);
    // Kept out of the constructor because weak_from_this() yields an empty pointer until a shared
    // pointer owns the object.
    impl->begin();
    return strand_bound(strand, std::unique_ptr<RelayAddressReport>(new RelayAddressReport(std::move(impl))));
}

RelayAddressReport::~RelayAddressReport() { impl_->stop(); }

void RelayAddressReport::refresh() {
    // During a running lookup this starts no second one; the round only marks the lookup for
    // repetition.
    if (impl_->layer) impl_->new_round();
}

void RelayAddressReport::stop() { impl_->stop(); }

}  // namespace quorvi::p2p
