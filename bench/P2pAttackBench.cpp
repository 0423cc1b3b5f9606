// The peer-to-peer endpoint under an outsider's attacks, in a network namespace of its own (run
// as root): the time to admission of a legitimate client (dial to accepted connection, direct,
// no relay) with no attack and under floods of sealed-looking datagrams, and the reflection
// factors (bytes at a target per byte the outsider sent) of spoofed pings and call-me messages.
//
//   build/bench/bench_p2p_attack [--dials N] [--rate DATAGRAMS_PER_S] [--seconds S]

#include "core/p2p/P2pEndpoint.hpp"
#include "core/p2p/SealedMessage.hpp"
#include "tests/fixtures/sealed_spoofer/SpoofingSender.hpp"
#include "tests/net/support/NetTopology.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "bench/IoThread.hpp"

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using namespace quorvi;
using namespace std::chrono_literals;
using p2p::attack::Bytes;

namespace {

// The one namespace holds all four addresses on a single link, so no router or NAT stands between
// host, outsider, client and target. The address constants below must stay in step with this list.
constexpr const char* kWorld = R"({"nodes": {
  "net": {"links": {"lan": ["100.64.78.1/24", "100.64.78.2/24", "100.64.78.3/24", "100.64.78.4/24"]}}
}})";
const auto kHostIp = make_address("100.64.78.1");
const auto kAttackerIp = make_address("100.64.78.2");
const auto kClientIp = make_address("100.64.78.3");
const auto kTargetIp = make_address("100.64.78.4");

using Clock = std::chrono::steady_clock;

// One peer: the key is generated by the member initializer, so each Endpoint made is a different
// peer. The endpoint member comes last and is therefore destroyed first, while its strand still
// exists.
struct Endpoint {
    identity::Ed25519SecretKey key = identity::generate_p2p_secret();
    boost::asio::any_io_executor strand;
    p2p::P2pEndpoint endpoint;
};

p2p::PacketLayerConfig layer_at(const boost::asio::ip::address& ip) {
    p2p::PacketLayerConfig c;
    // Port 0 lets the system choose a free port, so callers read the real one back from local_v4()
    // when they build an address to dial.
    c.v4_bind = udp::endpoint(ip, 0);
    return c;
}

Endpoint bind(bench::IoThread& io, const std::string& ns, const boost::asio::ip::address& ip) {
    Endpoint e;
    e.strand = boost::asio::make_strand(io.executor());
    p2p::P2pEndpoint::Options options;
    options.layer = layer_at(ip);
    options.advertised = std::vector<udp::endpoint>{};
    // On Linux a socket belongs to the network namespace its thread is in when it is created, so
    // the scope must be entered before bind(). The socket stays in that namespace after the scope
    // ends.
    const nettest::NetnsScope inside(ns);
    auto ep = p2p::P2pEndpoint::bind(e.strand, e.key, options, nullptr);
    if (!ep) throw std::runtime_error(ep.error().to_string());
    e.endpoint = std::move(*ep);
    return e;
}

Bytes sealed(const identity::Ed25519SecretKey& from, const identity::Ed25519PublicKey& to, const p2p::SealedBody& body) {
    // The box comes from the sender's secret key and the receiver's public key, and the encoded
    // body is sealed with it. The result of between() is used unchecked, so the two keys must be
    // able to form a box.
    return p2p::SealedBox::between(from, to)->seal(p2p::encode_sealed_body(body));
}

// Sends `pool` round and round at `rate` a second from the addresses of `from` in turn until
// stopped.
class Flood {
public:
    // The thread keeps its own pool, source list and target, so the caller's variables may change
    // or go away. Pool and source list must not be empty, since both sizes are used as a modulus,
    // and the rate must be above zero.
    Flood(const std::string& ns, std::vector<Bytes> pool, std::vector<udp::endpoint> from, udp::endpoint to, double rate)
        : thread_([this, ns, pool = std::move(pool), from, to, rate] {
              std::unique_ptr<p2p::attack::SpoofingSender> sender;
              {
                  // A namespace is entered per thread, so the flood thread has to do it itself; a
                  // scope held by the creating thread would not count here. It is needed only
                  // while the sender is made.
                  const nettest::NetnsScope inside(ns);
                  sender = std::make_unique<p2p::attack::SpoofingSender>();
              }
              // At 2000 datagrams a second the gap is 0.0005 s, so one send is due every 500
              // microseconds.
              const auto gap = std::chrono::duration<double>(1.0 / rate);
              auto next = Clock::now();
              for (std::size_t i = 0; !stop_.load(); ++i) {
                  // The two indexes wrap separately. With 2000 datagrams and 1999 sources,
                  // datagram 0 leaves from source 0 at i = 0 and from source 1 at i = 2000, so the
                  // pairs shift by one on each pass.
                  sender->send(from[i % from.size()], to, pool[i % pool.size()]);
                  // The deadline advances from the previous deadline and not from the current
                  // time. After a late send the following sleeps are shorter or return at once,
                  // which keeps the mean rate.
                  next += std::chrono::duration_cast<Clock::duration>(gap);
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~Flood() {
        // The flag must be set before the join, or the loop would not end. The thread looks at it
        // once per gap, so the wait is about one gap long.
        stop_.store(true);
        thread_.join();
    }

private:
    // Declared before the thread so that the flag is initialized when the new thread first reads
    // it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Dials the host `dials` times with fresh clients; prints the times to admission.
void admissions(const char* name, bench::IoThread& io, const std::string& ns, Endpoint& host, int dials) {
    std::vector<double> ms;
    int failed = 0;
    for (int i = 0; i < dials; ++i) {
        // A new endpoint with a new key for each dial makes every client a stranger to the host.
        // Binding happens before the clock starts and is not part of the figure.
        auto client = bind(io, ns, kClientIp);
        wan::EndpointAddr target;
        target.endpoint_id = host.key.public_key();
        target.direct_addrs = {udp::endpoint(kHostIp, host.endpoint.local_v4().port())};
        const auto start = Clock::now();
        // The accept is started before the dial, so the host is already waiting when the
        // connection arrives.
        auto accepted = boost::asio::co_spawn(io.executor(), host.endpoint.accept(), boost::asio::use_future);
        auto dialled = io.run(client.endpoint.connect(target));
        // The order of the tests matters: a failed dial skips the 15 s wait, and get() is reached
        // only when the future is ready. The time therefore covers both sides, not just the
        // client's.
        const bool in = dialled && accepted.wait_for(15s) == std::future_status::ready && accepted.get();
        if (in) {
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        } else {
            ++failed;
        }
        client.endpoint.close(0, "done");
    }
    std::sort(ms.begin(), ms.end());
    // front() and back() need at least one value, so a case without admissions gets a line without
    // times.
    if (ms.empty()) {
        fmt::print("{:<44} admitted 0/{}\n", name, dials);
        return;
    }
    // Times cover admitted dials only; the rest show in the count alone. The median is the element
    // at size / 2, so 5 values give the third and 4 values give the upper of the middle two.
    fmt::print("{:<44} admitted {}/{}  min {:.1f} ms  median {:.1f} ms  max {:.1f} ms\n", name, ms.size(), dials,
               ms.front(), ms[ms.size() / 2], ms.back());
    (void)failed;
}

// Bytes at the target per byte sent, for datagrams sent at once and what arrives within `window`.
void reflection(const char* name, const std::string& ns, const std::vector<std::pair<udp::endpoint, Bytes>>& sends,
                const udp::endpoint& to, p2p::attack::CountingTarget& target, std::chrono::seconds window) {
    std::unique_ptr<p2p::attack::SpoofingSender> sender;
    {
        const nettest::NetnsScope inside(ns);
        sender = std::make_unique<p2p::attack::SpoofingSender>();
    }
    std::size_t sent = 0;
    // The target's counter runs on across calls that share it, so the factor is taken from the
    // difference to this starting value.
    const auto before = target.bytes();
    for (const auto& [from, bytes] : sends) sent += sender->send(from, to, bytes);
    target.collect_for(window);
    const auto got = target.bytes() - before;
    // 1000 B sent and 250 B at the target print 0.25x. A value above 1 means the host sends the
    // target more than the outsider spent.
    fmt::print("{:<44} {} B sent, {} B at the target in {} s: {:.2f}x\n", name, sent, got, window.count(),
               static_cast<double>(got) / static_cast<double>(sent));
}

}  // namespace

int main(int argc, char** argv) {
    int dials = 5;
    double rate = 2000;
    int seconds = 10;
    // Options are read in pairs of name and value. A name at the very end without a value is
    // ignored, and so is an unknown pair.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dials") == 0) dials = std::stoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--rate") == 0) rate = std::stod(argv[i + 1]);
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::stoi(argv[i + 1]);
    }
    if (!nettest::netns_available()) {
        fmt::print(stderr, "needs root (network namespaces, raw sockets)\n");
        return 2;
    }
    // Declared before everything that uses its namespace, so it is destroyed last; ns is taken
    // from it and relies on it staying alive.
    nettest::NetTopology world(kWorld);
    const auto& ns = world.ns("net");
    bench::IoThread io;
    auto host = bind(io, ns, kHostIp);
    const udp::endpoint host_address(kHostIp, host.endpoint.local_v4().port());

    const udp::endpoint attacker(kAttackerIp, 40000);
    // Reflection first: the floods below spend the budgets of new peers.
    fmt::print("reflection factors (window {} s)\n", seconds);
    std::unique_ptr<p2p::attack::CountingTarget> target;
    {
        const nettest::NetnsScope inside(ns);
        target = std::make_unique<p2p::attack::CountingTarget>(udp::endpoint(kTargetIp, 0));
    }
    const auto window = std::chrono::seconds(seconds);
    // Each ping gives the target's address as its source, so replies go to the target. Ten fresh
    // keys make the pings look like ten different peers.
    auto spoofed_pings = [&](std::size_t body_length) {
        std::vector<std::pair<udp::endpoint, Bytes>> sends;
        for (int i = 0; i < 10; ++i) {
            sends.emplace_back(target->local(), sealed(identity::generate_p2p_secret(), host.key.public_key(),
                                                       p2p::SealedPing{{}, body_length}));
        }
        return sends;
    };
    // The factor divides by the bytes sent, so for a reply of the same size a shorter ping gives a
    // larger factor. That is why both lengths are measured.
    reflection("10 spoofed pings, padded", ns, spoofed_pings(p2p::kPingBodyLen), host_address, *target, window);
    reflection("10 spoofed pings, shortest", ns, spoofed_pings(13), host_address, *target, window);

    p2p::SealedCallMe call;
    for (std::size_t i = 0; i < p2p::kMaxCallMeCandidates; ++i) {
        // Every candidate is the same address and port, so one counting target sees whatever is
        // sent to any of them.
        call.candidates.emplace_back(kTargetIp, target->local().port());
    }
    reflection("call-me from a stranger, 32 candidates", ns,
               {{attacker, sealed(identity::generate_p2p_secret(), host.key.public_key(), call)}}, host_address,
               *target, window);
    // A peer the host dialled (it holds a key the host asked for) names 32 ports of one address.
    const auto dialled = identity::generate_p2p_secret();
    // The peer is added on the host's strand, the executor its endpoint was bound with. run()
    // blocks until that is done, so the captured references stay valid and the peer is known
    // before the message goes out. The task returns an int because run() stores a value.
    io.run(boost::asio::co_spawn(
        host.strand,
        [&]() -> boost::asio::awaitable<int> {
            host.endpoint.layer()->add_peer(dialled.public_key(), {}, "");
            co_return 0;
        },
        boost::asio::use_awaitable));
    std::vector<std::unique_ptr<p2p::attack::CountingTarget>> ports;
    p2p::SealedCallMe spread;
    {
        const nettest::NetnsScope inside(ns);
        for (std::size_t i = 0; i < p2p::kMaxCallMeCandidates; ++i) {
            // Port 0 gives each target a port of its own, so the candidates differ although they
            // share an address.
            ports.push_back(std::make_unique<p2p::attack::CountingTarget>(udp::endpoint(kTargetIp, 0)));
            spread.candidates.push_back(ports.back()->local());
        }
    }
    const Bytes message = sealed(dialled, host.key.public_key(), spread);
    {
        std::unique_ptr<p2p::attack::SpoofingSender> sender;
        {
            const nettest::NetnsScope inside(ns);
            sender = std::make_unique<p2p::attack::SpoofingSender>();
        }
        sender->send(attacker, host_address, message);
        std::this_thread::sleep_for(window);
        std::size_t got = 0;
        // All sockets stay open during the sleep, and datagrams queue in them. Reading each for 5
        // ms afterwards takes about 160 ms for 32 ports, where collecting for the whole window on
        // each would take 32 windows.
        for (auto& p : ports) {
            p->collect_for(5ms);
            got += p->bytes();
        }
        fmt::print("{:<44} {} B sent, {} B at the target in {} s: {:.2f}x\n", "call-me of a dialled peer, 32 ports",
                   message.size(), got, window.count(), static_cast<double>(got) / static_cast<double>(message.size()));
    }
    // Floods: sealed-looking junk (fresh keys, bytes that do not open) and properly sealed pings
    // from fresh keys, both from one source address.
    std::mt19937 random(3);
    std::vector<Bytes> junk, pings;
    for (int i = 0; i < 2000; ++i) {
        const auto k = identity::generate_p2p_secret();
        Bytes j = sealed(k, host.key.public_key(), p2p::SealedPing{});
        // Only the bytes after the header are overwritten, so junk keeps the header and length of
        // a real sealed ping but does not open. Both pools use the same keys and differ in content
        // only.
        for (std::size_t b = p2p::kSealedHeaderLen; b < j.size(); ++b) j[b] = static_cast<std::uint8_t>(random());
        junk.push_back(std::move(j));
        pings.push_back(sealed(k, host.key.public_key(), p2p::SealedPing{}));
    }
    fmt::print("time to admission ({} dials each; floods at {:.0f} datagrams/s of {} B)\n", dials, rate,
               junk.front().size());
    admissions("no attack", io, ns, host, dials);
    {
        Flood flood(ns, junk, {attacker}, host_address, rate);
        // Gives the flood a head start, about 1000 datagrams at 2000 a second, so the first dial
        // already meets it. The block's end stops the flood before the next case starts.
        std::this_thread::sleep_for(500ms);
        admissions("junk with the sealed magic, fresh keys", io, ns, host, dials);
    }
    {
        Flood flood(ns, pings, {attacker}, host_address, rate);
        std::this_thread::sleep_for(500ms);
        admissions("sealed pings from fresh keys, one source", io, ns, host, dials);
    }
    {
        // Spoofed from 1999 public addresses (replies go nowhere), each used once per round.
        std::vector<udp::endpoint> sources;
        for (std::uint32_t i = 0; i < 1999; ++i) {
            sources.emplace_back(boost::asio::ip::address_v4(0x64500000u + i * 7), 40000);
        }
        Flood flood(ns, junk, sources, host_address, rate);
        std::this_thread::sleep_for(500ms);
        admissions("junk from 1999 spoofed sources", io, ns, host, dials);
    }

    host.endpoint.close(0, "done");
    return 0;
}
