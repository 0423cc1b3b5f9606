// The host's WAN side on the NAT topology of the end-to-end tests (network namespaces: relay,
// coturn and the coordination fixture on the public node, the host behind a symmetric NAT, the
// client behind a cone one). Per round:
//   ready     quorvi-cli host started to its "跨网就绪（寻址服务 + 中继在线）" line
//   reregister an address added on the host's interface to the fixture's log of the new
//             registration (read every 10 ms)
//   connect   quorvi_p2p_peer connect by device code and PIN: resolution, dial and admission over
//             the relay, as the client measures it
// A plain program, run as root: build/bench/bench_host_wan [rounds].

#include "tests/e2e/p2p/support/NatWorld.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quorvi::p2ptest::Nat;
using quorvi::p2ptest::NatLayout;
using quorvi::p2ptest::NatWorld;

constexpr const char* kPin = "135790";

double ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void report(const char* name, std::vector<double> values, double goal_ms) {
    if (values.empty()) {
        fmt::print("{:<11} no figures\n", name);
        return;
    }
    std::sort(values.begin(), values.end());
    fmt::print("{:<11} median {:7.1f} ms  min {:7.1f}  max {:7.1f}  (goal <= {:.0f} ms, {} rounds)\n", name,
               values[values.size() / 2], values.front(), values.back(), goal_ms, values.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (!quorvi::nettest::netns_available()) {
        fmt::print(stderr, "needs root for network namespaces\n");
        return 2;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    NatWorld world(NatLayout{.router_a = Nat::Symmetric, .coordination = true});
    world.coord().control({{"pins", {{"*", kPin}}}});
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("quorvi-host-wan-bench-{}", ::getpid());
    std::filesystem::remove_all(dir);

    std::vector<double> ready, reregister, connect;
    for (int round = 0; round < rounds; ++round) {
        const auto started = std::chrono::steady_clock::now();
        auto host = world.run("a", QUORVI_CLI,
                              {"host", "--port", "39481", "--pin", kPin, "--config-dir", dir.string(), "--wan",
                               "--coord-url", world.coord().base_url(), "--relay", quorvi::p2ptest::kRelayUrl});
        if (!host->wait_containing("] coord status: 跨网就绪（寻址服务 + 中继在线）", 20s)) {
            fmt::print(stderr, "round {}: the host did not become ready:\n{}\n", round, host->transcript());
            return 1;
        }
        ready.push_back(ms_between(started, std::chrono::steady_clock::now()));
        (void)world.coord().take_requests();

        const std::string address = fmt::format("10.1.0.{}/24", 100 + round);
        const auto added = std::chrono::steady_clock::now();
        if (quorvi::nettest::run_command(world.ns("a"), {"ip", "addr", "add", address, "dev", "lana"}).status != 0) {
            fmt::print(stderr, "round {}: could not add {}\n", round, address);
            return 1;
        }
        const auto again = world.coord().take_requests(1);
        if (!again.empty()) reregister.push_back(ms_between(added, std::chrono::steady_clock::now()));
        (void)quorvi::nettest::run_command(world.ns("a"), {"ip", "addr", "del", address, "dev", "lana"});

        std::ifstream identity(dir / "identity.json");
        const std::string code = nlohmann::json::parse(identity)["device_code"];
        auto client = world.run("b", quorvi::p2ptest::peer_program(),
                                {"connect", code, "--pin", kPin, "--coord-url", world.coord().base_url(), "--relay",
                                 quorvi::p2ptest::kRelayUrl});
        if (const auto admitted = client->value_of("admitted", 30s)) {
            // "MODE MS"
            const auto space = admitted->find(' ');
            if (admitted->substr(0, space) != "wan_relay") fmt::print(stderr, "round {}: admitted {}\n", round, *admitted);
            connect.push_back(std::stod(admitted->substr(space + 1)));
        } else {
            fmt::print(stderr, "round {}: the client was not admitted:\n{}\n", round, client->transcript());
        }
        client->quit();
        host->stop();
    }
    std::filesystem::remove_all(dir);
    report("ready", ready, 1500);
    report("reregister", reregister, 400);
    report("connect", connect, 500);
    return 0;
}
