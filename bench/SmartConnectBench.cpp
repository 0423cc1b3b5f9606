// Smart connect from quorvi_connect_smart to the connected text, on the NAT topology of the
// end-to-end tests (network namespaces: relay, coturn and the coordination fixture on the public
// node; quorvi-cli host behind router a with its WAN side on). Each figure is the time between
// the client's "connecting to" line (written right before quorvi_connect_smart) and its
// "connected to host" status line, as quorvi-cli connect stamps them. Paths:
//   shortcut     client on a's LAN, by device id with --discover (the host's certificate known)
//   lan win      client on a's LAN, by connection string: the LAN candidate wins the race
//   device code  client behind router b (cone): coordination service, then the race
//   public direct  the host on the public node, the client behind router b reaching it only at
//                the LAN listener's port (no relay, no hole punching): the public direct candidate
//   relay cold   both behind symmetric NATs, by connection string: the relay carries it; the
//                client's endpoint is bound for the attempt (every run is a new process)
//   relay live   the same with one runtime in this process (made in b's namespace) connecting
//                again and again: its shared endpoint stays bound and joined to the relay between
//                runs, as in the application. Timed from the call to the connected text.
//   lan live, public live  the lan win and public direct paths from such a runtime: what a
//                connect costs once the process is warm (no TLS set-up of a new process)
// Each path prints its figures and the status lines of its median run with their times.
// A plain program, run as root: build/bench/bench_smart_connect [rounds [path...]] (20 rounds
// unless given; paths lan, lan-live, shortcut, code, public, public-live, relay, relay-live; all unless named).

#include "core/include/quorvi.h"
#include "tests/e2e/p2p/support/NatWorld.hpp"
#include "tests/net/support/NetTopology.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quorvi::p2ptest::Nat;
using quorvi::p2ptest::NatLayout;
using quorvi::p2ptest::NatWorld;
using quorvi::p2ptest::PeerProcess;

constexpr const char* kPin = "135790";
constexpr std::uint16_t kHostPort = 39481;

// Milliseconds of the day of a quorvi-cli line "[HH:MM:SS.mmm] ...".
std::optional<double> stamp_ms(const std::string& line) {
    int h = 0, m = 0, s = 0, ms = 0;
    if (std::sscanf(line.c_str(), "[%d:%d:%d.%d]", &h, &m, &s, &ms) != 4) return std::nullopt;
    return ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
}

// One run: the time to the connected line, and each status line with its time since the
// "connecting to" line.
struct Run {
    double ms = 0;
    std::vector<std::pair<double, std::string>> steps;
};

std::optional<Run> connect_run(const PeerProcess& client) {
    std::optional<double> from;
    Run run;
    for (const auto& line : client.lines()) {
        if (line.find("] connecting to ") != std::string::npos) from = stamp_ms(line);
        const auto status = line.find("] status: ");
        if (status == std::string::npos || !from) continue;
        const auto at = stamp_ms(line);
        if (!at) continue;
        run.steps.emplace_back(*at - *from, line.substr(status + 10));
        if (line.find("] status: connected to host: ") != std::string::npos) {
            run.ms = *at - *from;
            return run;
        }
    }
    return std::nullopt;
}

// The figures of a path, then the steps of its median run: where its time went.
void report(const char* name, std::vector<Run> runs, double goal_ms) {
    if (runs.empty()) {
        fmt::print("{:<12} no figures\n", name);
        return;
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; });
    const auto p95 = runs[std::min(runs.size() - 1, (runs.size() * 95 + 99) / 100 - 1)].ms;
    const auto& median = runs[runs.size() / 2];
    fmt::print("{:<12} median {:8.1f} ms  p95 {:8.1f}  min {:8.1f}  max {:8.1f}  (goal median <= {:.0f} ms, {} runs)\n",
               name, median.ms, p95, runs.front().ms, runs.back().ms, goal_ms, runs.size());
    for (const auto& [at, text] : median.steps) fmt::print("    {:8.1f} ms  {}\n", at, text);
}

struct Host {
    std::unique_ptr<PeerProcess> process;
    std::string ticket, id, code;
};

std::optional<Host> start_host(NatWorld& world, const std::string& node, const std::filesystem::path& dir) {
    Host host;
    host.process = world.run(node, QUORVI_CLI,
                             {"host", "--port", std::to_string(kHostPort), "--pin", kPin, "--config-dir", (dir / "host").string(), "--wan",
                              "--coord-url", world.coord().base_url(), "--relay", quorvi::p2ptest::kRelayUrl});
    if (!host.process->wait_containing("] coord status: 跨网就绪（寻址服务 + 中继在线）", 30s)) {
        fmt::print(stderr, "the host did not become ready:\n{}\n", host.process->transcript());
        return std::nullopt;
    }
    for (const auto& line : host.process->lines()) {
        if (line.find("] connection string: quorvi://") != std::string::npos) {
            host.ticket = line.substr(line.find("quorvi://"));
        }
    }
    std::ifstream file(dir / "host" / "identity.json");
    const auto identity = nlohmann::json::parse(file);
    host.id = identity["device_id"];
    host.code = identity["device_code"];
    return host;
}

// One connect of quorvi-cli in `node`; its run, or nothing (printed) when it did not connect.
std::optional<Run> run_once(NatWorld& world, const std::filesystem::path& dir, const std::string& node,
                               const std::string& client, std::vector<std::string> args) {
    std::vector<std::string> argv = {"QUORVI_COORD_URL=" + world.coord().base_url(),
                                     std::string("QUORVI_PUBLIC_RELAYS=") + quorvi::p2ptest::kRelayUrl, QUORVI_CLI,
                                     "connect"};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const auto& extra : {std::string("--pin"), std::string(kPin), std::string("--config-dir"),
                              (dir / client).string(), std::string("--frames"), std::string("1")}) {
        argv.push_back(extra);
    }
    auto process = world.run(node, "env", argv);
    process->wait_containing("] status: connect", 45s);
    auto run = connect_run(*process);
    if (!run) fmt::print(stderr, "{}: no connection:\n{}\n", client, process->transcript());
    process->quit();
    return run;
}

// A client runtime of this process whose status texts are stamped as they arrive.
class LiveClient {
public:
    explicit LiveClient(QuorviRuntime* runtime) : runtime_(runtime) {}
    ~LiveClient() { quorvi_runtime_destroy(runtime_); }

    // One connect to `target`, then a disconnect; its run, or nothing (printed) when it did not
    // connect within 45 s.
    std::optional<Run> connect_once(const std::string& target) {
        {
            std::lock_guard lock(mutex_);
            texts_.clear();
            started_ = std::chrono::steady_clock::now();
        }
        if (quorvi_connect_smart(runtime_, target.c_str(), 0, kPin, on_control, on_video, on_status, this) != 0) {
            fmt::print(stderr, "quorvi_connect_smart refused the target\n");
            return std::nullopt;
        }
        std::unique_lock lock(mutex_);
        const bool ended = changed_.wait_for(lock, 45s, [&] {
            return !texts_.empty() && texts_.back().second.starts_with("connect");
        });
        Run run;
        run.steps = texts_;
        lock.unlock();
        quorvi_disconnect(runtime_);
        if (!ended || !run.steps.back().second.starts_with("connected to host: ")) {
            fmt::print(stderr, "relay live: no connection:\n");
            for (const auto& [at, text] : run.steps) fmt::print(stderr, "    {:8.1f} ms  {}\n", at, text);
            return std::nullopt;
        }
        run.ms = run.steps.back().first;
        return run;
    }

private:
    static void on_status(void* context, const char* text) {
        auto* self = static_cast<LiveClient*>(context);
        std::lock_guard lock(self->mutex_);
        const std::chrono::duration<double, std::milli> since = std::chrono::steady_clock::now() - self->started_;
        self->texts_.emplace_back(since.count(), text);
        self->changed_.notify_all();
    }
    static void on_control(void*, const char*) {}
    static void on_video(void*, uint8_t, uint8_t, uint32_t, uint64_t, uint16_t, uint16_t, const uint8_t*, size_t) {}

    QuorviRuntime* runtime_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point started_;
    std::vector<std::pair<double, std::string>> texts_;
};

void measure(const char* name, int rounds, double goal, const std::function<std::optional<Run>()>& once) {
    std::vector<Run> runs;
    for (int i = 0; i < rounds; ++i) {
        if (auto run = once()) runs.push_back(std::move(*run));
    }
    report(name, std::move(runs), goal);
}

// `rounds` connects to `target` of one runtime of this process made in `node`'s namespace (this
// thread stays there: the runtime's threads, made from it, and their sockets belong to it). The
// first connect, not counted, binds the shared endpoint and joins the relay; the runs after it
// find both, as in the application.
bool measure_live(NatWorld& world, const std::filesystem::path& dir, const std::string& node, const char* name,
                  int rounds, double goal, const std::string& target) {
    ::setenv("QUORVI_CONFIG_DIR", (dir / ("live-" + node)).string().c_str(), 1);
    ::setenv("QUORVI_COORD_URL", world.coord().base_url().c_str(), 1);
    ::setenv("QUORVI_PUBLIC_RELAYS", quorvi::p2ptest::kRelayUrl, 1);
    for (const auto& [variable, value] : world.environment()) ::setenv(variable.c_str(), value.c_str(), 1);
    quorvi::nettest::NetnsScope in(world.ns(node));
    QuorviRuntime* runtime = quorvi_runtime_create("Bench Client");
    if (runtime == nullptr) return false;
    LiveClient client(runtime);
    if (!client.connect_once(target)) return false;
    measure(name, rounds, goal, [&] { return client.connect_once(target); });
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!quorvi::nettest::netns_available()) {
        fmt::print(stderr, "needs root for network namespaces\n");
        return 2;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
    const auto wanted = [&](const std::string& path) {
        return only.empty() || std::find(only.begin(), only.end(), path) != only.end();
    };
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("quorvi-smart-bench-{}", ::getpid());
    if (wanted("lan") || wanted("lan-live") || wanted("shortcut") || wanted("code")) {
        NatWorld world(NatLayout{.second_peer_on_a = true, .coordination = true});
        world.coord().control({{"pins", {{"*", kPin}}}});
        std::filesystem::remove_all(dir);
        auto host = start_host(world, "a", dir);
        if (!host) return 1;
        if (wanted("lan")) {
            measure("lan win", rounds, 15, [&] { return run_once(world, dir, "a2", "near", {host->ticket}); });
        }
        if (wanted("lan-live") && !measure_live(world, dir, "a2", "lan live", rounds, 15, host->ticket)) return 1;
        if (wanted("shortcut")) {
            // The client holds the host's certificate from a first connect.
            if (!wanted("lan")) run_once(world, dir, "a2", "near", {host->ticket});
            measure("shortcut", rounds, 15,
                    [&] { return run_once(world, dir, "a2", "near", {host->id, "--discover"}); });
        }
        if (wanted("code")) {
            measure("device code", rounds, 100, [&] { return run_once(world, dir, "b", "far", {host->code}); });
        }
        host->process->stop();
    }
    if (wanted("public") || wanted("public-live")) {
        NatWorld world(NatLayout{.coordination = true});
        world.coord().control({{"pins", {{"*", kPin}}}});
        std::filesystem::remove_all(dir);
        auto host = start_host(world, "public", dir);
        if (!host) return 1;
        world.only_udp_port_from_b_to_public(kHostPort);
        if (wanted("public")) {
            measure("public direct", rounds, 15, [&] { return run_once(world, dir, "b", "far", {host->ticket}); });
        }
        if (wanted("public-live") && !measure_live(world, dir, "b", "public live", rounds, 15, host->ticket)) return 1;
        host->process->stop();
    }
    if (wanted("relay") || wanted("relay-live")) {
        NatWorld world(NatLayout{.router_a = Nat::Symmetric, .router_b = Nat::Symmetric, .coordination = true});
        world.coord().control({{"pins", {{"*", kPin}}}});
        std::filesystem::remove_all(dir);
        auto host = start_host(world, "a", dir);
        if (!host) return 1;
        if (wanted("relay")) {
            measure("relay cold", rounds, 1500, [&] { return run_once(world, dir, "b", "far", {host->ticket}); });
        }
        if (wanted("relay-live") && !measure_live(world, dir, "b", "relay live", rounds, 300, host->ticket)) return 1;
        host->process->stop();
    }
    std::filesystem::remove_all(dir);
    return 0;
}
