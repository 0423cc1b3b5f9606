#include "core/p2p/PacketLayer.hpp"

#include "core/p2p/AddressBudget.hpp"
#include "core/p2p/DatagramKind.hpp"
#include "core/p2p/PathChoice.hpp"
#include "core/p2p/SealedMessage.hpp"
#include "core/p2p/StrandBound.hpp"
#include "core/p2p/TokenBucket.hpp"
#include "core/transport/quic/UdpSocket.hpp"
#include "core/wan/IpAddressClass.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <boost/asio/append.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <sodium.h>

namespace quorvi::p2p {

namespace {

using boost::asio::ip::udp;
using Clock = std::chrono::steady_clock;
using Key = identity::Ed25519PublicKey;
using namespace std::chrono_literals;

struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
        std::size_t h;
        std::memcpy(&h, k.data(), sizeof(h));
        return h;
    }
};

struct EndpointHash {
    std::size_t operator()(const udp::endpoint& e) const noexcept {
        std::size_t h = e.port();
        if (e.address().is_v4()) return h ^ (std::size_t{e.address().to_v4().to_uint()} << 16);
        const auto b = e.address().to_v6().to_bytes();
        for (auto x : b) h = h * 131 + x;
        return h;
    }
};

udp::endpoint endpoint_of(const sockaddr* sa, socklen_t length) {
    udp::endpoint ep;
    if (length <= 0 || static_cast<std::size_t>(length) > ep.capacity()) return ep;
    std::memcpy(ep.data(), sa, static_cast<std::size_t>(length));
    ep.resize(static_cast<std::size_t>(length));
    return ep;
}

// IPv4-mapped IPv6 addresses as IPv4, so that one address has one form.
udp::endpoint normalized(const udp::endpoint& e) {
    if (e.address().is_v6() && e.address().to_v6().is_v4_mapped()) {
        return {boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, e.address().to_v6()), e.port()};
    }
    return e;
}

// Candidate addresses kept per peer, pings awaiting their pong, nonces remembered against
// replays, and packets queued for the engine from the relay.
constexpr std::size_t kMaxCandidates = 40;
constexpr std::size_t kMaxPendingPings = 64;
constexpr std::size_t kNonceMemory = 128;
constexpr std::size_t kMaxQueued = 512;
constexpr std::size_t kMaxObserved = 8;
constexpr auto kPingExpiry = 5s;
constexpr auto kRelayPingInterval = 5s;
// A ping as sent: sealed, its body padded.
constexpr std::size_t kPingSize = kSealedOverhead + kPingBodyLen;
// Least gap between two pings sent at once in answer to a peer's pings to one address.
constexpr std::chrono::milliseconds kPingBackGap{50};
// Source and destination addresses kept for their budgets.
constexpr std::size_t kBudgetAddresses = 4096;

// Virtual addresses: 240.0.0.0/4, reserved and never routed; port 1.
constexpr std::uint32_t kVirtualBase = 0xF0000000u;

struct Direct {
    udp::endpoint address;
    bool proven = false;  // the peer sent a sealed message from it, or answered our ping there
    bool usable = false;  // our ping to it got a pong, and pongs keep coming
    // Pinged on schedule before it has answered: an address we dialled, or one of a peer we
    // dialled or have an authenticated connection with. Others are only answered.
    bool punch = false;
    // Named by our own dial rather than by the peer: ours to ping without the peer's credit.
    bool given = false;
    // A ping from it was last answered with a pong: the next one gets our ping instead.
    bool ping_back_next = false;
    Clock::time_point last_pong{};  // none: it never answered
    Clock::time_point answered_ping{};  // when the latest ping it answered was sent
    Clock::time_point next_ping{};
    Clock::time_point last_ping_back{};  // the last ping sent at once in answer to the peer's
    std::chrono::milliseconds backoff{0};
    std::chrono::microseconds rtt{0};
    std::uint64_t sent = 0;
    std::uint64_t lost = 0;
    // The address of ours that the peer's proven messages from there were sent to: what goes
    // there leaves from it (the peer may have dialled a second address of our interface).
    std::optional<udp::endpoint> local;
};

struct PendingPing {
    TxId txid{};
    std::optional<udp::endpoint> to;  // nothing: through the relay
    Clock::time_point sent{};
};

struct Peer {
    Peer(const Key& k, SealedBox b, udp::endpoint v) : key(k), box(std::move(b)), virt(v) {}
    Key key;
    SealedBox box;
    udp::endpoint virt;
    std::vector<Direct> direct;
    std::optional<std::size_t> selected;
    std::string relay_hint;
    std::chrono::microseconds relay_rtt{0};
    std::uint64_t relay_sent = 0;
    std::uint64_t relay_lost = 0;
    Clock::time_point relay_next_ping{};
    // Set when a new connection with the peer begins (our dial, its call-me): a direct path
    // counts as confirmed again only once a ping sent since then got its pong (see recheck()).
    Clock::time_point recheck_since{};
    std::deque<PendingPing> pings;
    std::deque<std::array<std::uint8_t, kSealedNonceLen>> nonces;
    TokenBucket answers{10.0, 20.0};
    Clock::time_point last_activity{};
    // Bytes the peer sent us (sealed messages, and packets the relays carried from its key) not
    // yet spent on datagrams to its addresses that never answered: those never exceed what it
    // sent, so naming a victim's addresses reflects nothing beyond 1x.
    std::uint64_t credit = 0;
    bool dialled = false;        // we asked for this peer (a dial), rather than it turning up
    bool authenticated = false;  // a connection with it proved its key
    bool trusted() const { return dialled || authenticated; }
    bool confirmed(const Direct& d) const { return d.usable && d.answered_ping >= recheck_since; }
};

std::chrono::microseconds smoothed(std::chrono::microseconds old, std::chrono::microseconds sample) {
    if (old.count() == 0) return sample;
    return (old * 7 + sample) / 8;
}

}  // namespace

struct PacketLayer::Impl : std::enable_shared_from_this<Impl> {
    struct Queued {
        std::vector<std::uint8_t> data;
        udp::endpoint from;
    };

    boost::asio::any_io_executor strand;
    identity::Ed25519SecretKey key;
    PacketLayerConfig config;
    std::shared_ptr<RelayLink> relay;
    std::unique_ptr<quic::detail::UdpSocket> v4;
    std::unique_ptr<quic::detail::UdpSocket> v6;
    bool v4_ready = false, v6_ready = false, v4_armed = false, v6_armed = false;
    std::optional<quic::PacketIo::WaitHandler> read_waiter;
    quic::detail::UdpSocket* blocked = nullptr;
    std::deque<Queued> queued;
    std::deque<Queued> current;
    std::vector<quic::PacketIo::Datagram> batch;
    boost::asio::steady_timer timer;
    bool closed = false;
    // While a sealed datagram from a socket is handled: the address of ours it was sent to.
    std::optional<udp::endpoint> datagram_to;
    std::atomic<bool> closed_flag{false};  // `closed`, for any thread
    // A sealed message from a key we have no state for costs a key conversion before its box
    // opens: a bounded rate per source address and in all. Only one that opens makes a peer (a
    // table entry): a bounded rate of those per source address, and through the relays.
    AddressBudget unknown_senders{20.0, 40.0, kBudgetAddresses};
    TokenBucket all_unknown_senders{2000.0, 2000.0};
    AddressBudget new_senders{5.0, 10.0, kBudgetAddresses};
    TokenBucket new_relay_peers{100.0, 200.0};
    TokenBucket all_answers{200.0, 400.0};
    // Pings to an address that has not answered us: per destination address and in all.
    AddressBudget punches{4.0, 16.0, kBudgetAddresses};
    TokenBucket all_punches{100.0, 200.0};
    StunHandler stun;
    std::uint32_t next_virtual = 1;
    std::unordered_map<Key, std::unique_ptr<Peer>, KeyHash> peers;
    std::unordered_map<udp::endpoint, Peer*, EndpointHash> by_virtual;
    std::unordered_map<udp::endpoint, Peer*, EndpointHash> by_proven;
    std::deque<udp::endpoint> observed;  // our addresses as pongs and STUN named them, newest first

    mutable std::mutex report_mutex;
    std::unordered_map<Key, PathList, KeyHash> reports;

    Impl(const boost::asio::any_io_executor& s, const identity::Ed25519SecretKey& k, PacketLayerConfig c,
         std::shared_ptr<RelayLink> r)
        : strand(s), key(k), config(std::move(c)), relay(std::move(r)), timer(s) {}

    // Deleted on the strand (see open), with the relay link when it still holds it.

    // ---- waits ------------------------------------------------------------------------------

    // Completes a wait later, through the executor the handler is bound to.
    void complete(quic::PacketIo::WaitHandler handler, boost::system::error_code ec) {
        boost::asio::post(strand, boost::asio::append(std::move(handler), ec));
    }

    void wait_readable(quic::PacketIo::WaitHandler handler) {
        if (closed) {
            complete(std::move(handler), boost::asio::error::operation_aborted);
            return;
        }
        if (!queued.empty() || v4_ready || v6_ready) {
            complete(std::move(handler), {});
            return;
        }
        read_waiter = std::move(handler);
        arm(v4.get(), v4_armed, v4_ready);
        arm(v6.get(), v6_armed, v6_ready);
    }

    void arm(quic::detail::UdpSocket* socket, bool& armed, bool& ready) {
        if (socket == nullptr || armed) return;
        armed = true;
        socket->async_wait_readable(boost::asio::bind_executor(
            strand, [weak = weak_from_this(), &armed, &ready](const boost::system::error_code& ec) {
                auto self = weak.lock();
                if (!self) return;
                armed = false;
                if (ec || self->closed) return;
                ready = true;
                self->wake_reader();
            }));
    }

    void wake_reader() {
        if (!read_waiter) return;
        auto h = std::move(*read_waiter);
        read_waiter.reset();
        complete(std::move(h), {});
    }

    // ---- receiving ----------------------------------------------------------------------------

    std::size_t receive_batch() {
        batch.clear();
        current.clear();
        std::swap(current, queued);
        for (const auto& q : current) {
            batch.push_back({q.data.data(), q.data.size(), 0, q.from.data(), static_cast<socklen_t>(q.from.size())});
        }
        read_socket(v4.get(), v4_ready);
        read_socket(v6.get(), v6_ready);
        return batch.size();
    }

    void read_socket(quic::detail::UdpSocket* socket, bool& ready) {
        if (socket == nullptr || !ready) return;
        const std::size_t n = socket->receive_batch();
        if (n < socket->receive_capacity()) ready = false;
        const auto now = Clock::now();
        for (std::size_t i = 0; i < n; ++i) on_datagram(socket->datagram(i), now);
    }

    void on_datagram(const quic::PacketIo::Datagram& d, Clock::time_point now) {
        const auto from = normalized(endpoint_of(d.from, d.from_length));
        const std::size_t segment = d.segment_size == 0 ? d.length : d.segment_size;
        bool all_quic = true;
        for (std::size_t off = 0; off < d.length && all_quic; off += segment) {
            all_quic = classify_datagram({d.data + off, std::min(segment, d.length - off)}) == DatagramKind::Quic;
        }
        if (all_quic) {
            Peer* peer = proven_peer(from);
            if (peer == nullptr) return;  // not proven by a sealed message: dropped, never answered
            peer->last_activity = now;
            batch.push_back({d.data, d.length, d.segment_size, peer->virt.data(), static_cast<socklen_t>(peer->virt.size())});
            return;
        }
        for (std::size_t off = 0; off < d.length; off += segment) {
            const std::span<const std::uint8_t> one(d.data + off, std::min(segment, d.length - off));
            switch (classify_datagram(one)) {
            case DatagramKind::Stun:
                if (stun) stun(one, from);
                break;
            case DatagramKind::Sealed:
                datagram_to = d.to == nullptr ? std::nullopt
                                              : std::optional(normalized(endpoint_of(d.to, d.to_length)));
                on_sealed(one, from, nullptr, {}, now);
                datagram_to.reset();
                break;
            case DatagramKind::Quic:
                if (Peer* peer = proven_peer(from)) {
                    peer->last_activity = now;
                    current.push_back({std::vector<std::uint8_t>(one.begin(), one.end()), peer->virt});
                    const auto& q = current.back();
                    batch.push_back({q.data.data(), q.data.size(), 0, q.from.data(), static_cast<socklen_t>(q.from.size())});
                }
                break;
            }
        }
    }

    Peer* proven_peer(const udp::endpoint& from) {
        auto it = by_proven.find(from);
        return it == by_proven.end() ? nullptr : it->second;
    }

    void on_relay(const Key& source, std::span<const std::uint8_t> packet, const std::string& relay_url) {
        if (closed) return;
        const auto now = Clock::now();
        switch (classify_datagram(packet)) {
        case DatagramKind::Stun: return;
        case DatagramKind::Sealed: on_sealed(packet, std::nullopt, &source, relay_url, now); return;
        case DatagramKind::Quic: break;
        }
        Peer* peer = find(source);
        if (peer == nullptr) {
            if (!new_relay_peers.take(now)) return;
            peer = find_or_create(source, now);
            if (peer == nullptr) return;
        }
        if (!relay_url.empty()) peer->relay_hint = relay_url;
        peer->last_activity = now;
        peer->credit += packet.size();
        if (queued.size() >= kMaxQueued) return;  // the engine is behind: lost, as on any path
        queued.push_back({std::vector<std::uint8_t>(packet.begin(), packet.end()), peer->virt});
        wake_reader();
    }

    // ---- sealed messages ----------------------------------------------------------------------

    void on_sealed(std::span<const std::uint8_t> bytes, std::optional<udp::endpoint> from, const Key* relay_source,
                   const std::string& relay_url, Clock::time_point now) {
        const auto sender = sealed_sender(bytes);
        if (!sender || (relay_source != nullptr && *relay_source != *sender)) return;
        Peer* peer = find(*sender);
        // An unknown key's box is opened before anything is kept or spent for it.
        std::optional<SealedBox> fresh;
        if (peer == nullptr) {
            if (*sender == key.public_key()) return;
            if (from && !unknown_senders.take(from->address(), now)) return;
            if (!all_unknown_senders.take(now)) return;
            fresh = SealedBox::between(key, *sender);
            if (!fresh) return;
        }
        std::array<std::uint8_t, kSealedNonceLen> nonce{};
        const auto body = (peer != nullptr ? peer->box : *fresh).open(bytes, &nonce);
        if (!body) return;
        const auto message = decode_sealed_body(*body);
        if (!message) return;
        if (peer == nullptr) {
            if (!(from ? new_senders.take(from->address(), now) : new_relay_peers.take(now))) return;
            peer = create_peer(*sender, std::move(*fresh), now);
            if (peer == nullptr) return;
        }
        if (std::find(peer->nonces.begin(), peer->nonces.end(), nonce) != peer->nonces.end()) return;  // replayed
        peer->nonces.push_back(nonce);
        if (peer->nonces.size() > kNonceMemory) peer->nonces.pop_front();
        peer->credit += bytes.size();
        if (relay_source != nullptr && !relay_url.empty()) peer->relay_hint = relay_url;
        if (from) prove(*peer, *from, now);

        if (const auto* ping = std::get_if<SealedPing>(&*message)) {
            on_ping(*peer, *ping, body->size(), from, now);
        } else if (const auto* pong = std::get_if<SealedPong>(&*message)) {
            on_pong(*peer, *pong, from, now);
        } else {
            on_call_me(*peer, std::get<SealedCallMe>(*message), from, now);
        }
        publish(*peer);
    }

    // Answers a ping. To an address that has not answered us, one datagram per ping and never
    // more bytes than the ping: our pong, and every other time our own ping instead (which opens
    // our side of a NAT and lets the address answer; the peer's pings keep coming until it has a
    // pong). An address that answered gets both, the ping at most once per kPingBackGap, so two
    // peers cannot keep each other pinging faster than that while their pongs are held back.
    void on_ping(Peer& peer, const SealedPing& ping, std::size_t ping_length, const std::optional<udp::endpoint>& from,
                 Clock::time_point now) {
        peer.last_activity = now;
        const std::size_t ping_size = kSealedOverhead + ping_length;
        Direct* d = from ? direct_of(peer, *from) : nullptr;
        const bool answered = !from || (d != nullptr && d->last_pong != Clock::time_point{}) || answered_us(*from);
        if (!answered && d != nullptr && d->ping_back_next && kPingSize <= ping_size) {
            d->ping_back_next = false;
            if (may_punch(peer, *d, now)) send_ping(peer, d->address, now);
            return;
        }
        if (peer.answers.take(now) && all_answers.take(now)) {
            const auto pong = encode_sealed_body(SealedPong{ping.txid, from});
            if (pong.size() <= ping_length && (answered || spend(peer, kSealedOverhead + pong.size()))) {
                send_sealed(peer, from, peer.box.seal(pong));
                if (d != nullptr) d->ping_back_next = true;
            }
        }
        if (!answered || d == nullptr || d->usable || now - d->last_ping_back < kPingBackGap) return;
        d->last_ping_back = now;
        if (may_punch(peer, *d, now)) send_ping(peer, d->address, now);
    }

    // Whether `address` answered our ping for the key it is proven for.
    bool answered_us(const udp::endpoint& address) {
        Peer* owner = proven_peer(address);
        if (owner == nullptr) return false;
        const Direct* d = direct_of(*owner, address);
        return d != nullptr && d->last_pong != Clock::time_point{};
    }

    // Budgets a ping to `d`: free once it has answered, else within the per-destination and the
    // overall budget, and paid from the peer's credit unless our dial named the address.
    bool may_punch(Peer& peer, const Direct& d, Clock::time_point now) {
        if (d.last_pong != Clock::time_point{}) return true;
        if (!affordable(peer, d)) return false;
        if (!punches.take(d.address.address(), now) || !all_punches.take(now)) return false;
        return d.given || spend(peer, kPingSize);
    }

    // Whether the peer's credit covers a ping to `d` (always, once it answered or when our dial
    // named it).
    static bool affordable(const Peer& peer, const Direct& d) {
        return d.last_pong != Clock::time_point{} || d.given || peer.credit >= kPingSize;
    }

    // Pays `bytes` to an address of `peer` that never answered from the peer's credit.
    static bool spend(Peer& peer, std::size_t bytes) {
        if (peer.credit < bytes) return false;
        peer.credit -= bytes;
        return true;
    }

    // Whether `bytes` may go to `d`: free once it has answered or when our dial named it, else
    // paid from the peer's credit.
    static bool may_send(Peer& peer, const Direct& d, std::size_t bytes) {
        return d.last_pong != Clock::time_point{} || d.given || spend(peer, bytes);
    }

    void on_pong(Peer& peer, const SealedPong& pong, const std::optional<udp::endpoint>& from, Clock::time_point now) {
        const auto it = std::find_if(peer.pings.begin(), peer.pings.end(),
                                     [&](const PendingPing& p) { return p.txid == pong.txid; });
        // Only the pong to our own ping, from the very address we pinged, counts.
        if (it == peer.pings.end() || it->to != from) return;
        const auto rtt = std::chrono::duration_cast<std::chrono::microseconds>(now - it->sent);
        const auto sent = it->sent;
        peer.pings.erase(it);
        if (!from) {
            peer.relay_rtt = smoothed(peer.relay_rtt, rtt);
            return;
        }
        Direct* d = direct_of(peer, *from);
        if (d == nullptr) return;
        // A round trip with this key from there: the address is its own, also when another key
        // had proven it before.
        if (Peer* owner = proven_peer(*from); owner != &peer) {
            if (owner != nullptr) disown(*owner, *from);
            d->proven = true;
            by_proven[*from] = &peer;
        }
        if (datagram_to) d->local = datagram_to;
        d->rtt = smoothed(d->rtt, std::max(rtt, std::chrono::microseconds(1)));
        const bool first = d->last_pong == Clock::time_point{};
        d->usable = true;
        d->last_pong = now;
        d->answered_ping = std::max(d->answered_ping, sent);
        d->backoff = config.punch_first;
        d->next_ping = now + config.ping_interval;
        // The first pong from there: ping again at once. The peer answers a ping from an address
        // that has not yet answered its own with one datagram, a pong and the next time its own
        // ping; that ping, answered, turns the peer's side of the path usable too.
        if (first) send_ping(peer, d->address, now);
        if (pong.seen) observe(normalized(*pong.seen));
        reselect(peer);
    }

    void observe(const udp::endpoint& us) {
        if (us.port() == 0 || wan::is_unusable_direct_ip(us.address())) return;
        if (const auto it = std::find(observed.begin(), observed.end(), us); it != observed.end()) observed.erase(it);
        observed.push_front(us);
        if (observed.size() > kMaxObserved) observed.pop_back();
    }

    // A call-me's candidates are kept; they are pinged only for a peer we dialled or have an
    // authenticated connection with (see authenticated()), which any other peer becomes first.
    void on_call_me(Peer& peer, const SealedCallMe& call, const std::optional<udp::endpoint>& from,
                    Clock::time_point now) {
        peer.last_activity = now;
        const bool public_peer = is_public(peer, from);
        for (const auto& c : call.candidates) {
            const auto n = normalized(c);
            if (!may_call(n.address(), public_peer)) continue;
            add_candidate(peer, n, now, peer.trusted());
        }
        recheck(peer, now);
        ping_due(peer, now);
    }

    // A peer is public when its message came from a public address, or (through a relay) when
    // the addresses it proved are all public.
    bool is_public(const Peer& peer, const std::optional<udp::endpoint>& from) const {
        if (from) return !wan::is_lan_or_private_ip(from->address());
        bool any = false;
        for (const auto& d : peer.direct) {
            if (!d.proven) continue;
            if (wan::is_lan_or_private_ip(d.address.address())) return false;
            any = true;
        }
        return any;
    }

    // Whether a call-me candidate may be pinged: never loopback (unless this layer itself is bound
    // to loopback, where it is the only network), unspecified or multicast, and no private address
    // of a public peer.
    bool may_call(const boost::asio::ip::address& ip, bool public_peer) const {
        if (ip.is_unspecified() || ip.is_multicast()) return false;
        if (ip.is_loopback() && !config.v4_bind.address().is_loopback()) return false;
        if (public_peer && wan::is_lan_or_private_ip(ip)) return false;
        return true;
    }

    void send_sealed(Peer& peer, const std::optional<udp::endpoint>& to, const std::vector<std::uint8_t>& sealed) {
        if (to) {
            const Direct* d = direct_of(peer, *to);
            send_raw(*to, sealed, d != nullptr && d->local ? d->local : datagram_to);
        } else if (relay) {
            relay->send(peer.key, sealed, peer.relay_hint);
        }
    }

    void send_ping(Peer& peer, const std::optional<udp::endpoint>& to, Clock::time_point now) {
        if (!to && !relay) return;
        PendingPing p;
        randombytes_buf(p.txid.data(), p.txid.size());
        p.to = to;
        p.sent = now;
        peer.pings.push_back(p);
        if (peer.pings.size() > kMaxPendingPings) peer.pings.pop_front();
        send_sealed(peer, to, peer.box.seal(encode_sealed_body(SealedPing{p.txid})));
    }

    // From `from` when given (an address of ours a peer sent to), else as the system chooses.
    void send_raw(const udp::endpoint& to, std::span<const std::uint8_t> bytes,
                  const std::optional<udp::endpoint>& from = std::nullopt) {
        auto* socket = socket_for(to);
        if (socket == nullptr) return;
        socket->send(to.data(), static_cast<socklen_t>(to.size()), from ? from->data() : nullptr,
                     from ? static_cast<socklen_t>(from->size()) : 0, bytes.data(), bytes.size(), 1, bytes.size());
    }

    quic::detail::UdpSocket* socket_for(const udp::endpoint& to) const {
        return to.address().is_v4() ? v4.get() : v6.get();
    }

    // ---- peers and paths ----------------------------------------------------------------------

    Peer* find(const Key& k) {
        auto it = peers.find(k);
        return it == peers.end() ? nullptr : it->second.get();
    }

    Peer* find_or_create(const Key& k, Clock::time_point now) {
        if (Peer* p = find(k)) return p;
        if (k == key.public_key()) return nullptr;
        auto box = SealedBox::between(key, k);
        if (!box) return nullptr;
        return create_peer(k, std::move(*box), now);
    }

    Peer* create_peer(const Key& k, SealedBox box, Clock::time_point now) {
        if (peers.size() >= config.max_peers && !forget_a_peer(now)) return nullptr;
        const udp::endpoint virt(boost::asio::ip::address_v4(kVirtualBase + next_virtual++), 1);
        auto peer = std::make_unique<Peer>(k, std::move(box), virt);
        peer->last_activity = now;
        peer->relay_next_ping = now;
        Peer* raw = peer.get();
        peers.emplace(k, std::move(peer));
        by_virtual.emplace(virt, raw);
        publish(*raw);
        return raw;
    }

    // Makes room: forgets the peer quiet the longest among those that turned up unasked, or else a
    // dialled one quiet for `peer_idle`. A flood of peers thus churns among its own kind.
    bool forget_a_peer(Clock::time_point now) {
        auto oldest = peers.end();
        auto oldest_dialled = peers.end();
        for (auto it = peers.begin(); it != peers.end(); ++it) {
            auto& slot = it->second->dialled ? oldest_dialled : oldest;
            if (slot == peers.end() || it->second->last_activity < slot->second->last_activity) slot = it;
        }
        if (oldest == peers.end()) {
            if (oldest_dialled == peers.end() || now - oldest_dialled->second->last_activity < config.peer_idle) {
                return false;
            }
            oldest = oldest_dialled;
        }
        Peer& p = *oldest->second;
        for (const auto& d : p.direct) {
            if (auto it = by_proven.find(d.address); it != by_proven.end() && it->second == &p) by_proven.erase(it);
        }
        by_virtual.erase(p.virt);
        {
            std::lock_guard lock(report_mutex);
            reports.erase(p.key);
        }
        peers.erase(oldest);
        return true;
    }

    Direct* direct_of(Peer& peer, const udp::endpoint& address) {
        for (auto& d : peer.direct) {
            if (d.address == address) return &d;
        }
        return nullptr;
    }

    // The candidate at `raw`, added when new; `punch`: pinged on schedule from now on.
    Direct* add_candidate(Peer& peer, const udp::endpoint& raw, Clock::time_point now, bool punch) {
        const auto address = normalized(raw);
        if (address.port() == 0 || wan::is_unusable_direct_ip(address.address()) || socket_for(address) == nullptr) {
            return nullptr;
        }
        Direct* d = direct_of(peer, address);
        if (d == nullptr) {
            if (peer.direct.size() >= kMaxCandidates) return nullptr;
            peer.direct.emplace_back();
            d = &peer.direct.back();
            d->address = address;
            d->backoff = config.punch_first;
        }
        if (punch && !d->punch) {
            d->punch = true;
            d->next_ping = now;
        }
        return d;
    }

    // The peer sent a sealed message from `from`: QUIC from there is its own, unless another key
    // proved the address before (that one keeps it until this key answers our ping there).
    void prove(Peer& peer, const udp::endpoint& from, Clock::time_point now) {
        if (Peer* owner = proven_peer(from); owner != nullptr && owner != &peer) {
            add_candidate(peer, from, now, false);
            return;
        }
        Direct* d = add_candidate(peer, from, now, peer.trusted());
        if (d == nullptr) return;
        d->proven = true;
        by_proven[d->address] = &peer;
        if (datagram_to) d->local = datagram_to;
    }

    // The peer is one we dialled or have an authenticated connection with: its candidates are
    // pinged from now on.
    void trust(Peer& peer, Clock::time_point now) {
        for (auto& d : peer.direct) {
            if (d.punch) continue;
            d.punch = true;
            d.next_ping = now;
        }
    }

    // A new connection with the peer begins: the peer may have come back on another socket (a
    // restarted process with the same key), while its old address still looks usable until its
    // pongs have been missing for `path_timeout`. Every usable path is pinged at once, and the
    // selected one counts as confirmed again only when its pong answers a ping sent from now on:
    // until then what goes on it goes through the relay too (see send()), and a path that is
    // confirmed first takes over (see reselect()). Nothing to do while one is under way.
    void recheck(Peer& peer, Clock::time_point now) {
        if (!peer.selected || !peer.confirmed(peer.direct[*peer.selected])) return;
        peer.recheck_since = now;
        for (auto& d : peer.direct) {
            if (d.usable) d.next_ping = now;
        }
    }

    // `address` is no longer `peer`'s: another key answered our ping from there.
    void disown(Peer& peer, const udp::endpoint& address) {
        if (Direct* d = direct_of(peer, address)) {
            d->proven = false;
            d->usable = false;
            d->punch = false;
            reselect(peer);
            publish(peer);
        }
    }

    // Pings every candidate whose time has come. One the peer's credit does not cover yet stays
    // due: it is pinged as soon as the peer has sent enough.
    void ping_due(Peer& peer, Clock::time_point now) {
        for (auto& d : peer.direct) {
            if (now < d.next_ping || (!d.punch && d.last_pong == Clock::time_point{})) continue;
            if (!affordable(peer, d)) continue;
            if (may_punch(peer, d, now)) send_ping(peer, d.address, now);
            if (d.usable) {
                d.next_ping = now + config.ping_interval;
            } else {
                d.next_ping = now + d.backoff;
                d.backoff = std::min(d.backoff * 2, config.punch_max);
            }
        }
    }

    // Among the usable paths, the confirmed ones when there are any (see recheck()).
    void reselect(Peer& peer) {
        const bool any_confirmed =
            std::any_of(peer.direct.begin(), peer.direct.end(), [&](const Direct& d) { return peer.confirmed(d); });
        std::vector<DirectCandidate> candidates;
        candidates.reserve(peer.direct.size());
        for (const auto& d : peer.direct) {
            candidates.push_back({d.address, any_confirmed ? peer.confirmed(d) : d.usable, d.rtt});
        }
        peer.selected = choose_direct_path(candidates, peer.selected);
    }

    void publish(const Peer& peer) {
        PathList list;
        for (std::size_t i = 0; i < peer.direct.size(); ++i) {
            const auto& d = peer.direct[i];
            if (!d.usable && d.sent == 0) continue;
            list.push_back({PathInfo::Kind::Direct, d.address, {}, d.rtt, d.sent, d.lost, peer.selected == i});
        }
        if (relay) {
            PathInfo r;
            r.kind = PathInfo::Kind::Relay;
            r.relay_url = relay->route_for(peer.key, peer.relay_hint).value_or(peer.relay_hint);
            r.rtt = peer.relay_rtt;
            r.packets_sent = peer.relay_sent;
            r.packets_lost = peer.relay_lost;
            r.selected = !peer.selected.has_value();
            list.push_back(std::move(r));
        }
        std::lock_guard lock(report_mutex);
        reports[peer.key] = std::move(list);
    }

    void tick() {
        if (closed) return;
        const auto now = Clock::now();
        for (auto& [k, peer] : peers) {
            if (now - peer->last_activity > config.peer_idle) continue;
            while (!peer->pings.empty() && now - peer->pings.front().sent > kPingExpiry) peer->pings.pop_front();
            for (auto& d : peer->direct) {
                if (d.usable && now - d.last_pong > config.path_timeout) {
                    d.usable = false;
                    d.backoff = config.punch_first;
                    d.next_ping = now;
                }
            }
            ping_due(*peer, now);
            if (relay && relay->online() && now >= peer->relay_next_ping) {
                send_ping(*peer, std::nullopt, now);
                peer->relay_next_ping = now + kRelayPingInterval;
            }
            reselect(*peer);
            publish(*peer);
        }
        arm_timer();
    }

    void arm_timer() {
        timer.expires_after(config.tick);
        timer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->tick();
        });
    }

    // ---- sending ------------------------------------------------------------------------------

    quic::PacketIo::SendStatus send(const sockaddr* to, socklen_t to_length, const std::uint8_t* data,
                                    std::size_t segment, std::size_t count, std::size_t total) {
        if (closed) return quic::PacketIo::SendStatus::Failed;
        const auto it = by_virtual.find(endpoint_of(to, to_length));
        if (it == by_virtual.end()) return quic::PacketIo::SendStatus::Sent;  // nobody there: lost
        Peer& peer = *it->second;
        peer.last_activity = Clock::now();
        if (peer.selected) {
            Direct& d = peer.direct[*peer.selected];
            auto* socket = socket_for(d.address);
            const auto status =
                socket->send(d.address.data(), static_cast<socklen_t>(d.address.size()),
                             d.local ? d.local->data() : nullptr, d.local ? static_cast<socklen_t>(d.local->size()) : 0,
                             data, segment, count, total);
            if (status == quic::PacketIo::SendStatus::WouldBlock) {
                blocked = socket;
                return status;
            }
            d.sent += count;
            // Not confirmed since a new connection began: it may lead to a socket that is gone.
            if (!peer.confirmed(d)) send_relayed(peer, data, segment, count, total);
            return quic::PacketIo::SendStatus::Sent;
        }
        send_relayed(peer, data, segment, count, total);
        return quic::PacketIo::SendStatus::Sent;
    }

    void send_relayed(Peer& peer, const std::uint8_t* data, std::size_t segment, std::size_t count,
                      std::size_t total) {
        if (!relay) return;
        const std::size_t step = segment == 0 ? total : segment;
        for (std::size_t off = 0; off < total; off += step) {
            relay->send(peer.key, {data + off, std::min(step, total - off)}, peer.relay_hint);
        }
        peer.relay_sent += count;
    }

    void wait_writable(quic::PacketIo::WaitHandler handler) {
        auto* socket = blocked != nullptr ? blocked : v4.get();
        blocked = nullptr;
        if (closed || socket == nullptr) {
            complete(std::move(handler), boost::asio::error::operation_aborted);
            return;
        }
        socket->async_wait_writable(std::move(handler));
    }

    void packets_lost(const sockaddr* to, socklen_t to_length, std::uint64_t count) {
        const auto it = by_virtual.find(endpoint_of(to, to_length));
        if (it == by_virtual.end()) return;
        Peer& peer = *it->second;
        if (peer.selected) {
            peer.direct[*peer.selected].lost += count;
        } else {
            peer.relay_lost += count;
        }
    }

    void close() {
        if (closed) return;
        closed = true;
        timer.cancel();
        if (v4) v4->close();
        if (v6) v6->close();
        if (read_waiter) {
            auto h = std::move(*read_waiter);
            read_waiter.reset();
            complete(std::move(h), boost::asio::error::operation_aborted);
        }
        closed_flag.store(true);
        // The relays go with the layer: let go of them once this call has returned.
        if (relay) {
            relay->set_receive_handler(nullptr);
            boost::asio::post(strand, [r = std::move(relay)]() mutable { r.reset(); });
        }
    }
};

// The engine's view of the layer.
class PacketLayer::Io final : public quic::PacketIo {
public:
    explicit Io(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    // The engine is gone, however it ended: nothing is left to carry packets for.
    ~Io() override {
        try {
            boost::asio::post(impl_->strand, [impl = impl_] { impl->close(); });
        } catch (...) {
            // Not queued: the layer closes when it is deleted.
        }
    }
    Io(const Io&) = delete;
    Io& operator=(const Io&) = delete;

    const udp::endpoint& local_endpoint() const noexcept override { return impl_->v4->local_endpoint(); }
    const sockaddr* local_sockaddr() const noexcept override { return impl_->v4->local_sockaddr(); }
    socklen_t local_sockaddr_length() const noexcept override { return impl_->v4->local_sockaddr_length(); }
    std::size_t receive_batch() override { return impl_->receive_batch(); }
    Datagram datagram(std::size_t index) const override { return impl_->batch[index]; }
    std::size_t receive_capacity() const noexcept override {
        return quic::detail::UdpSocket::kReceiveSlots * 2 + kMaxQueued;
    }
    void async_wait_readable(WaitHandler handler) override { impl_->wait_readable(std::move(handler)); }
    // The layer sends from the socket's address of each path: `from` names only the virtual side.
    SendStatus send(const sockaddr* to, socklen_t to_length, const sockaddr*, socklen_t, const std::uint8_t* data,
                    std::size_t segment_size, std::size_t count, std::size_t total_length) override {
        return impl_->send(to, to_length, data, segment_size, count, total_length);
    }
    std::size_t max_segments(std::size_t segment_size) const noexcept override {
        return impl_->v4->max_segments(segment_size);
    }
    void async_wait_writable(WaitHandler handler) override { impl_->wait_writable(std::move(handler)); }
    void close() override { impl_->close(); }
    void packets_lost(const sockaddr* to, socklen_t to_length, std::uint64_t count) override {
        impl_->packets_lost(to, to_length, count);
    }

private:
    std::shared_ptr<Impl> impl_;
};

Result<std::shared_ptr<PacketLayer>> PacketLayer::open(const boost::asio::any_io_executor& strand,
                                                       const identity::Ed25519SecretKey& key,
                                                       PacketLayerConfig config, std::shared_ptr<RelayLink> relay) {
    // Its sockets, timer and relay link are used on the strand only: it is deleted there too.
    auto impl = strand_bound(strand, std::make_unique<Impl>(strand, key, std::move(config), std::move(relay)));
    auto v4 = quic::detail::UdpSocket::open(strand, impl->config.v4_bind, false);
    if (!v4) return fail(v4.error());
    impl->v4 = std::move(*v4);
    if (impl->config.v6_port) {
        auto v6 = quic::detail::UdpSocket::open(
            strand, udp::endpoint(boost::asio::ip::address_v6::any(), *impl->config.v6_port), true);
        if (v6) impl->v6 = std::move(*v6);
    }
    // The relay link is used on the strand only, its handler included.
    boost::asio::post(strand, [impl] {
        if (impl->relay && !impl->closed) {
            impl->relay->set_receive_handler(
                [weak = std::weak_ptr<Impl>(impl)](const Key& source, std::span<const std::uint8_t> packet,
                                                   const std::string& url) {
                    if (auto self = weak.lock()) self->on_relay(source, packet, url);
                });
        }
        impl->arm_timer();
    });
    return std::shared_ptr<PacketLayer>(new PacketLayer(std::move(impl)));
}

PacketLayer::~PacketLayer() = default;

std::unique_ptr<quic::PacketIo> PacketLayer::make_packet_io() { return std::make_unique<Io>(impl_); }

const udp::endpoint& PacketLayer::v4_local() const noexcept { return impl_->v4->local_endpoint(); }

std::optional<udp::endpoint> PacketLayer::v6_local() const {
    if (!impl_->v6) return std::nullopt;
    return impl_->v6->local_endpoint();
}

udp::endpoint PacketLayer::add_peer(const identity::Ed25519PublicKey& peer, const std::vector<udp::endpoint>& direct,
                                    const std::string& relay_hint) {
    const auto now = Clock::now();
    Peer* p = impl_->find_or_create(peer, now);
    if (p == nullptr) return {};
    p->last_activity = now;
    p->dialled = true;
    if (!relay_hint.empty()) p->relay_hint = relay_hint;
    impl_->trust(*p, now);
    impl_->recheck(*p, now);
    for (const auto& d : direct) {
        if (Direct* c = impl_->add_candidate(*p, d, now, true)) c->given = true;
    }
    impl_->ping_due(*p, now);
    return p->virt;
}

void PacketLayer::authenticated(const identity::Ed25519PublicKey& peer) {
    auto* p = impl_->find(peer);
    if (p == nullptr) return;
    const auto now = Clock::now();
    p->authenticated = true;
    impl_->trust(*p, now);
    impl_->ping_due(*p, now);
}

std::optional<identity::Ed25519PublicKey> PacketLayer::peer_at(const udp::endpoint& virtual_address) const {
    const auto it = impl_->by_virtual.find(virtual_address);
    if (it == impl_->by_virtual.end()) return std::nullopt;
    return it->second->key;
}

void PacketLayer::send_call_me(const identity::Ed25519PublicKey& peer, const std::vector<udp::endpoint>& candidates) {
    const auto now = Clock::now();
    Peer* p = impl_->find_or_create(peer, now);
    if (p == nullptr) return;
    SealedCallMe call;
    for (const auto& c : candidates) {
        const auto n = normalized(c);
        if (n.port() == 0 || wan::is_unusable_direct_ip(n.address())) continue;
        if (call.candidates.size() == kMaxCallMeCandidates) break;
        call.candidates.push_back(n);
    }
    const auto body = encode_sealed_body(call);
    impl_->send_sealed(*p, std::nullopt, p->box.seal(body));
    for (const auto& d : p->direct) {
        if (Impl::may_send(*p, d, kSealedOverhead + body.size())) impl_->send_sealed(*p, d.address, p->box.seal(body));
    }
}

std::vector<udp::endpoint> PacketLayer::observed_addresses() const {
    return {impl_->observed.begin(), impl_->observed.end()};
}

void PacketLayer::add_observed_address(const udp::endpoint& us) { impl_->observe(normalized(us)); }

std::vector<std::string> PacketLayer::home_relays() const {
    return impl_->relay ? impl_->relay->home_relays() : std::vector<std::string>{};
}

void PacketLayer::set_stun_handler(StunHandler handler) { impl_->stun = std::move(handler); }

void PacketLayer::send_raw(const udp::endpoint& to, std::span<const std::uint8_t> datagram) {
    impl_->send_raw(normalized(to), datagram);
}

PathList PacketLayer::paths(const identity::Ed25519PublicKey& peer) const {
    std::lock_guard lock(impl_->report_mutex);
    const auto it = impl_->reports.find(peer);
    return it == impl_->reports.end() ? PathList{} : it->second;
}

void PacketLayer::close() { impl_->close(); }

bool PacketLayer::closed() const noexcept { return impl_->closed_flag.load(); }

}  // namespace quorvi::p2p
