// Relay packets per second: quorvi-relay with 16 pairs of logged-in clients, each pair's sender
// streaming one-packet frames of 1200 bytes to its receiver for a few seconds. On loopback, or
// with --netns (as root) in network namespaces: the relay in a public namespace, the senders
// behind one cone NAT router and the receivers behind another (see P2pNetWorld.hpp).
// A plain program: build/bench/bench_relay [--netns] [seconds] [pairs] [packet bytes]

#include "bench/P2pNetWorld.hpp"
#include "tests/e2e/relay/support/RelayProcess.hpp"
#include "tests/e2e/relay/support/RelayTestClient.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

using namespace quorvi;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

identity::Ed25519SecretKey key_for(std::size_t index) {
    std::array<std::uint8_t, 32> secret{};
    secret[0] = static_cast<std::uint8_t>(index);
    secret[1] = static_cast<std::uint8_t>(index >> 8);
    secret[2] = 0xBE;
    return identity::Ed25519SecretKey::from_secret_bytes(secret);
}

}  // namespace

int main(int argc, char** argv) {
    const bool netns = argc > 1 && std::strcmp(argv[1], "--netns") == 0;
    if (netns) {
        --argc;
        ++argv;
    }
    const double seconds = argc > 1 ? std::stod(argv[1]) : 3.0;
    const std::size_t pairs = argc > 2 ? std::stoul(argv[2]) : 16;
    const std::size_t packet_len = argc > 3 ? std::stoul(argv[3]) : 1200;
    if (netns && !nettest::netns_available()) {
        fmt::print(stderr, "--netns needs root for network namespaces\n");
        return 2;
    }

    std::optional<bench::P2pNetWorld> world;
    std::optional<relaytest::RelayProcess> local_relay;
    relaytest::RelayAddress address;
    if (netns) {
        world.emplace();
        address = {bench::P2pNetWorld::kRelayIp, world->relay().port(), bench::P2pNetWorld::kRelayIp, false, ""};
    } else {
        // Every client comes from one address here: no per-source limits in the way of many pairs.
        local_relay.emplace("", "127.0.0.1",
                            std::vector<std::string>{"--self-signed", "--no-stun", "--max-clients-per-source", "1000000",
                                                     "--logins-per-source-minute", "1000000"});
        address = {"127.0.0.1", local_relay->port(), "127.0.0.1", true, ""};
    }

    std::vector<std::unique_ptr<relaytest::RelayTestClient>> senders, receivers;
    for (std::size_t i = 0; i < pairs; ++i) {
        for (auto* side : {&senders, &receivers}) {
            // A client's socket stays in the namespace it was made in.
            std::optional<nettest::NetnsScope> in_peer;
            if (world) in_peer.emplace(world->ns(side == &senders ? "peera" : "peerb"));
            side->push_back(std::make_unique<relaytest::RelayTestClient>(address));
            if (!side->back()->connect_and_login(key_for(2 * i + (side == &receivers)))) {
                fmt::print(stderr, "login failed\n");
                return 1;
            }
        }
    }

    std::atomic<std::uint64_t> sent{0}, received{0};
    std::atomic<bool> sending{true};
    std::vector<Clock::time_point> last_receive(pairs);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < pairs; ++i) {
        threads.emplace_back([&, i] {
            const std::vector<std::uint8_t> packet(packet_len, 0x5A);
            const auto to = key_for(2 * i + 1).public_key();
            while (sending.load(std::memory_order_relaxed)) {
                if (!senders[i]->send_packets(to, {packet})) break;
                sent.fetch_add(1, std::memory_order_relaxed);
            }
        });
        threads.emplace_back([&, i] {
            receivers[i]->set_timeout(500ms);
            while (auto got = receivers[i]->receive_packets()) {
                received.fetch_add(got->packets.size(), std::memory_order_relaxed);
                last_receive[i] = Clock::now();
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    sending = false;
    for (auto& t : threads) t.join();

    Clock::time_point end = start;
    for (const auto& t : last_receive) end = std::max(end, t);
    const double elapsed = std::chrono::duration<double>(end - start).count();
    const double pps = static_cast<double>(received.load()) / elapsed;
    fmt::print("relay{}: {} pairs, {}-byte packets, {:.1f} s\n", netns ? " (network namespaces, cone NATs)" : "", pairs,
               packet_len, elapsed);
    fmt::print("  delivered {} packets/s ({:.0f} Mbit/s of packet bytes)\n", static_cast<std::uint64_t>(pps),
               pps * static_cast<double>(packet_len) * 8 / 1e6);
    fmt::print("  sent {}, delivered {}, dropped by full queues {}\n", sent.load(), received.load(),
               sent.load() - received.load());
    return 0;
}
