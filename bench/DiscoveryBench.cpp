// Multicast DNS discovery latency between two network namespaces joined by a bridge (needs
// root): the time from a device's advertisement until another namespace's browse lists it, and
// from its withdrawal until the browse drops it. A plain program: build/bench/bench_discovery [rounds]

#include "core/discovery/DiscoveryService.hpp"
#include "tests/net/support/NetTopology.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using namespace quorvi;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The namespace scope lasts until the function returns, so the service is both created and set
// browsing inside `ns`. A failure ends the process, so callers get a usable service without
// checking.
std::unique_ptr<discovery::DiscoveryService> service_in(const std::string& ns, bool browse) {
    nettest::NetnsScope in(ns);
    auto s = discovery::DiscoveryService::create(discovery::MdnsOptions{{"lan"}});
    if (!s) {
        fmt::print(stderr, "{}\n", s.error().to_string());
        std::exit(1);
    }
    if (browse && !(*s)->start_browsing(std::nullopt)) std::exit(1);
    return std::move(*s);
}

// Waits until the list satisfies `ok`; the time it took, or nothing after 10 s.
std::optional<double> time_until(const discovery::DiscoveryService& s, Clock::time_point start,
                                 const std::function<bool(const std::vector<discovery::DiscoveredPeer>&)>& ok) {
    // Read before the list is first examined, so that a change arriving between the check and the
    // wait still counts as new to the wait.
    std::uint64_t seen = s.peers().generation();
    while (!ok(s.list_peers())) {
        if (Clock::now() - start > 10s) return std::nullopt;
        // The 100 ms cap brings the loop back to the 10 s limit even when nothing changes.
        seen = s.peers().wait_change(seen, 100ms);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the samples by value because it sorts them; the caller's order is left alone.
void summary(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    fmt::print("{:<28} n={} min={:.1f} ms median={:.1f} ms max={:.1f} ms\n", what, ms.size(), ms.front(),
               ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    if (!nettest::netns_available()) {
        fmt::print(stderr, "bench_discovery needs root for network namespaces\n");
        return 77;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    nettest::NetTopology topology(nettest::kTwoHostLan);
    // One browser serves all rounds and is already browsing before the first advertisement, so its
    // start-up is not in the figures.
    auto browser = service_in(topology.ns("b"), true);
    std::vector<double> appear;
    std::vector<double> removal;
    for (int i = 0; i < rounds; ++i) {
        // Each round has its own id, "00000001-bench" first, so an entry left from an earlier
        // round cannot pass for this one.
        const std::string id = fmt::format("{:08x}-bench", i + 1);
        auto host = service_in(topology.ns("a"), false);
        const auto listed = [&](const auto& peers) {
            return std::any_of(peers.begin(), peers.end(), [&](const auto& p) { return p.device_id == id; });
        };
        // The clock starts before the call, so the time spent inside `advertise_ext` counts;
        // creating the host service does not.
        auto start = Clock::now();
        if (!host->advertise_ext(id, "bench", "macos", 4433, "", "")) return 1;
        const auto a = time_until(*browser, start, listed);
        start = Clock::now();
        // Destroying the service is the withdrawal, and its teardown is part of the measured time.
        host.reset();
        const auto r = time_until(*browser, start, [&](const auto& peers) { return !listed(peers); });
        // Both results are needed: if the device never appeared, the removal wait succeeds at
        // once, and its near-zero time would be meaningless.
        if (!a || !r) {
            fmt::print(stderr, "round {}: timed out\n", i);
            return 1;
        }
        appear.push_back(*a);
        removal.push_back(*r);
    }
    summary("advertisement -> listed", appear);
    summary("withdrawal -> removed", removal);
    return 0;
}
