/*
 * Joins the packet layer, which knows peers by key, to the QUIC engine, which knows them by
 * virtual address. A dial registers the peer with the layer, sends it a call-me and hands the
 * virtual address it got to the engine; an incoming attempt goes the other way, from virtual
 * address back to key, and is checked against the certificate after the handshake. The coroutines
 * share one State and reach the layer's peer tables through calls on the strand.
 */
#include "core/p2p/P2pEndpoint.hpp"

#include "core/async/AwaitOn.hpp"
#include "core/p2p/EndpointCertificate.hpp"
#include "core/p2p/EndpointTls.hpp"
#include "core/p2p/StrandBound.hpp"
#include "core/wan/LocalAddresses.hpp"

#include <algorithm>
#include <mutex>

#include <boost/asio/use_awaitable.hpp>

namespace quorvi::p2p {

using boost::asio::awaitable;
using boost::asio::ip::udp;

struct P2pEndpoint::State {
    boost::asio::any_io_executor strand;
    identity::Ed25519PublicKey id{};
    std::shared_ptr<const quic::TlsCredentials> credentials;
    std::shared_ptr<PacketLayer> layer;
    quic::Endpoint engine;
    std::vector<udp::endpoint> advertised;
    // No advertised addresses were given: the machine's private IPv4 addresses of the moment
    // are offered, with our IPv4 socket's port.
    bool advertise_interfaces = false;
    // Guards `external`, which is set from any thread while candidates() reads it on the strand.
    std::mutex external_mutex;
    std::vector<udp::endpoint> external;

    // What a call-me offers: advertised, external, then as peers saw us; each once.
    std::vector<udp::endpoint> candidates() {
        std::vector<udp::endpoint> out = advertised;
        if (advertise_interfaces) {
            const auto port = layer->v4_local().port();
            for (const auto& ip : wan::local_private_ipv4s()) out.emplace_back(ip, port);
        }
        {
            std::lock_guard lock(external_mutex);
            out.insert(out.end(), external.begin(), external.end());
        }
        // The layer's observed list has no lock, so candidates() must run on the strand.
        for (const auto& seen : layer->observed_addresses()) out.push_back(seen);
        std::vector<udp::endpoint> unique;
        // The first occurrence stays, so the order above is also a priority: send_call_me stops at
        // kMaxCallMeCandidates, and what was observed last in line is cut first.
        for (const auto& c : out) {
            if (std::find(unique.begin(), unique.end(), c) == unique.end()) unique.push_back(c);
        }
        return unique;
    }
};

Result<P2pEndpoint> P2pEndpoint::bind(const boost::asio::any_io_executor& strand, const identity::Ed25519SecretKey& key,
                                      Options options, std::shared_ptr<RelayLink> relay) {
    auto credentials = endpoint_credentials(key);
    if (!credentials) return fail(credentials.error());
    auto layer = PacketLayer::open(strand, key, options.layer, std::move(relay));
    if (!layer) return fail(layer.error());
    std::optional<quic::ServerConfig> server;
    // With accept_incoming off the engine is opened without a server config.
    if (options.accept_incoming) server = p2p_server_config(*credentials);
    auto engine = quic::Endpoint::open(strand, (*layer)->make_packet_io(), std::move(server));
    if (!engine) return fail(engine.error());

    // The engine handle and the layer belong to the strand: the state is deleted there.
    auto state = strand_bound(strand, std::make_unique<State>());
    state->strand = strand;
    state->id = key.public_key();
    state->credentials = std::move(*credentials);
    state->layer = std::move(*layer);
    state->engine = std::move(*engine);
    const auto port = state->layer->v4_local().port();
    if (options.advertised) {
        for (auto a : *options.advertised) {
            // Port 0 stands for our socket's: with the socket on 50000, an entry with port 0 is
            // offered as 50000, while one with port 4433 stays as it is.
            if (a.port() == 0) a.port(port);
            state->advertised.push_back(a);
        }
    } else {
        // Only an absent list turns this on; a list that is present but empty offers neither
        // advertised nor interface addresses.
        state->advertise_interfaces = true;
    }
    P2pEndpoint ep;
    ep.state_ = std::move(state);
    return ep;
}

// Replaces the whole list, so an empty one clears it. Nothing is sent here: the next call-me or
// own_address() picks the change up.
void P2pEndpoint::set_external_addresses(std::vector<udp::endpoint> external) {
    std::lock_guard lock(state_->external_mutex);
    state_->external = std::move(external);
}

// Like the other methods, the accessors dereference state_ unchecked and need a bound endpoint,
// not a default-constructed one.
const identity::Ed25519PublicKey& P2pEndpoint::id() const { return state_->id; }
udp::endpoint P2pEndpoint::local_v4() const { return state_->layer->v4_local(); }
std::optional<udp::endpoint> P2pEndpoint::local_v6() const { return state_->layer->v6_local(); }
const std::shared_ptr<PacketLayer>& P2pEndpoint::layer() const { return state_->layer; }

awaitable<wan::EndpointAddr> P2pEndpoint::own_address() const {
    auto state = state_;
    auto reading = async::call_on(state->strand, [state] {
        wan::EndpointAddr own;
        own.endpoint_id = state->id;
        for (const auto& url : state->layer->home_relays()) {
            // A relay whose URL does not parse is left out instead of failing the whole address.
            if (auto parsed = wan::RelayUrl::parse(url)) own.relay_urls.push_back(std::move(*parsed));
        }
        own.direct_addrs = state->candidates();
        return own;
    });
    co_return co_await std::move(reading);
}

awaitable<Result<P2pConnection>> P2pEndpoint::connect(wan::EndpointAddr target) {
    auto state = state_;
    // The layer keeps no peer for our own key either; checking here gives the caller the precise
    // reason.
    if (target.endpoint_id == state->id) co_return fail(QuorviError::quic_connect("cannot dial our own endpoint id"));
    // Only the first relay becomes the hint. An empty hint leaves the one the layer already holds
    // for the peer.
    const std::string hint = target.relay_urls.empty() ? std::string() : target.relay_urls.front().text();
    // The references stay valid because `target` and `hint` live in this coroutine's frame, which
    // waits for the call to end.
    auto adding = async::call_on(state->strand, [state, &target, &hint] {
        const auto v = state->layer->add_peer(target.endpoint_id, target.direct_addrs, hint);
        // Virtual addresses have port 1, so port 0 means the layer made no peer: the key gave no
        // sealed box, or the peer table is full and nobody could be forgotten.
        if (v.port() != 0) state->layer->send_call_me(target.endpoint_id, state->candidates());
        return v;
    });
    const auto virt = co_await std::move(adding);
    if (virt.port() == 0) co_return fail(QuorviError::quic_connect("the peer's endpoint id cannot be dialled"));
    // The engine only sees the virtual address; the layer picks the direct path or the relay for
    // each send, so a path change is invisible to QUIC.
    auto connecting = state->engine.connect(virt, p2p_client_config(state->credentials, target.endpoint_id));
    auto conn = co_await std::move(connecting);
    if (!conn) co_return fail(conn.error());
    co_return P2pConnection{std::move(*conn), target.endpoint_id, state->layer};
}

awaitable<Result<P2pAttempt>> P2pEndpoint::next_attempt() {
    auto state = state_;
    for (;;) {
        auto next = state->engine.accept_attempt();
        auto attempt = co_await std::move(next);
        if (!attempt) co_return fail(attempt.error());
        const auto from = attempt->remote_address();
        auto looking = async::call_on(state->strand, [state, from] { return state->layer->peer_at(from); });
        const auto key = co_await std::move(looking);
        // The layer may have forgotten the peer to make room since its packet came in. That
        // attempt alone is refused and the loop goes on, as an error would look like a closed
        // endpoint.
        if (!key) {
            attempt->refuse();
            continue;
        }
        co_return P2pAttempt{std::move(*attempt), *key};
    }
}

awaitable<Result<P2pConnection>> P2pEndpoint::accept(P2pAttempt attempt) {
    auto accepting = attempt.attempt.accept();
    auto conn = co_await std::move(accepting);
    if (!conn) co_return fail(conn.error());
    const auto id = remote_endpoint_id(*conn);
    // The handshake proves the certificate's key, the layer the key the packets came from. Without
    // this comparison a client could be reported under another peer's id. A certificate that
    // yields no id counts as a mismatch.
    if (!id || *id != attempt.remote_id) {
        conn->close(0, kPeerKeyMismatch);
        co_return fail(QuorviError::quic_connection(std::string(kPeerKeyMismatch)));
    }
    // The peer proved its key: the candidates of its call-me are pinged from now on.
    auto state = state_;
    auto trusting = async::call_on(state->strand, [state, key = *id] {
        state->layer->authenticated(key);
        return 0;
    });
    // Awaited so that the layer trusts the peer before the caller gets the connection.
    co_await std::move(trusting);
    co_return P2pConnection{std::move(*conn), attempt.remote_id, state_->layer};
}

// Takes one client at a time: the next attempt is not fetched until this handshake ends. An error
// may concern just this client, so it does not by itself mean that the endpoint is closed.
awaitable<Result<P2pConnection>> P2pEndpoint::accept() {
    auto next = next_attempt();
    auto attempt = co_await std::move(next);
    if (!attempt) co_return fail(attempt.error());
    auto accepting = accept(std::move(*attempt));
    co_return co_await std::move(accepting);
}

// Goes through the engine, not the layer: a closed layer fails every send, so the connections
// could no longer tell their peers.
void P2pEndpoint::close(std::uint64_t code, std::string_view reason) { state_->engine.close(code, reason); }

// Reads the layer's atomic flag, which is set after its sockets are closed, so this can still be
// false for a while after close().
bool P2pEndpoint::is_closed() const noexcept { return state_->layer->closed(); }

awaitable<void> P2pEndpoint::wait_idle() {
    auto waiting = state_->engine.wait_idle();
    co_await std::move(waiting);
}

}  // namespace quorvi::p2p
