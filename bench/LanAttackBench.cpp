// Time to admission of a LAN client while half-open clients (the attacker program of
// tests/fixtures/half_open_client) keep the host's handshake places taken, host and clients on
// loopback. A plain program:
//
//   build/bench/bench_lan_attack [rounds per case, default 50]
//
// The host is started through the C interface with a PIN; the client dials from 127.0.0.1 and is
// admitted by PIN, one connect every 100 ms (so that the rounds span the attacker's places being
// dropped at the Hello deadline and taken again). Cases: no attack; 32 places kept from
// 127.0.0.2; 32 places kept from each of 127.0.0.2 to 127.0.0.5. Figures: admitted of rounds,
// p50, p99 and max of dial to admitted session, and the most places the attacker held at once
// while it first dialled.

#include "bench/IoThread.hpp"
#include "bench/TimedConnect.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "tests/net/support/LineProcess.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using namespace quorvi;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPin = "246810";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Case {
    const char* name;
    std::vector<std::string> attacker_sources;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    char dir[] = "/tmp/quorvi-bench-lan-attack-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return 1;
    ::setenv("QUORVI_CONFIG_DIR", dir, 1);
    ::setenv("QUORVI_MDNS_INTERFACES", "quorvi-bench-none", 1);

    QuorviRuntime* host = quorvi_runtime_create("attacked host");
    if (host == nullptr) return 1;
    std::uint8_t pin[32] = {};
    std::copy_n(kPin, 6, pin);
    const auto port = quorvi_start_host(host, 0, pin, sizeof pin, nullptr, nullptr, nullptr, nullptr);
    if (port == 0) return 1;
    const asio::ip::udp::endpoint target(asio::ip::make_address("127.0.0.1"), port);
    auto client = identity::DeviceIdentity::generate("bench client");
    if (!client) return 1;
    bench::IoThread io;

    const std::vector<Case> cases{
        {"no attack", {}},
        {"32 places from one address", {"127.0.0.2"}},
        {"32 places from each of four addresses", {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}},
    };
    for (const auto& c : cases) {
        std::optional<nettest::LineProcess> attacker;
        std::string held = "-";
        if (!c.attacker_sources.empty()) {
            std::vector<std::string> args{QUORVI_HALF_OPEN_CLIENT, "--to", "127.0.0.1", std::to_string(port),
                                          "--per-source", "32", "--sustain-ms", "600000"};
            for (const auto& s : c.attacker_sources) {
                args.push_back("--source");
                args.push_back(s);
            }
            attacker.emplace(args);
            const auto ready = attacker->expect(R"({"event":"ready")", std::chrono::seconds(60));
            if (!ready) {
                fmt::print(stderr, "the attacker did not get ready\n");
                return 1;
            }
            held = std::to_string(nlohmann::json::parse(*ready)["most_held"].get<int>());
        }
        std::vector<Clock::duration> times;
        for (int i = 0; i < rounds; ++i) {
            if (auto took = io.run(bench::timed_connect(target, *client, kPin))) times.push_back(*took);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::sort(times.begin(), times.end());
        const auto at = [&](double q) {
            return times.empty() ? 0.0 : ms(times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))]);
        };
        fmt::print("{}: attacker held at most {} places; admitted {} of {}; dial to admitted p50 {:.2f} ms, p99 {:.2f} ms, "
                   "max {:.2f} ms\n",
                   c.name, held, times.size(), rounds, at(0.5), at(0.99), times.empty() ? 0.0 : ms(times.back()));
    }

    quorvi_stop_host(host);
    quorvi_runtime_destroy(host);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
