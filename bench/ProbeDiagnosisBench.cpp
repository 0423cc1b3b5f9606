// The C interface's probe and diagnoses over loopback, call to callback: a target diagnosis of a
// host on a clean LAN link (the series itself waits about 0.5 s), a live-session diagnosis of a
// connected session, and a probe of 32 saved devices through the coordination fixture. Prints
// p50 and max of each and the diagnoses' downlink rate; compare that rate with bench_quic's
// one-stream rate on the same machine.
//
//   build/bench/bench_probe_diagnosis [--runs N]
//
// Runs as it is: multicast DNS serves no interface, no STUN server is asked, and the only
// coordination service is the fixture on loopback.

#include "core/include/quorvi.h"
#include "tests/net/support/CoordServer.hpp"
#include "tests/net/support/TestCertificates.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kPin = "246810";

// The first text a callback receives.
struct Answer {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::string> text;

    static void receive(void* context, const char* json) {
        auto* self = static_cast<Answer*>(context);
        std::lock_guard lock(self->mutex);
        if (!self->text) self->text = json;
        self->arrived.notify_all();
    }
    static void ignore(void*, const char*) {}
    std::optional<std::string> wait(std::chrono::seconds limit) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, limit, [&] { return text.has_value(); });
        return text;
    }
};

// A runtime of its own configuration directory below `root`.
QuorviRuntime* runtime_in(const std::filesystem::path& root, const char* name) {
    ::setenv("QUORVI_CONFIG_DIR", (root / name).c_str(), 1);
    return quorvi_runtime_create(name);
}

struct Figures {
    std::vector<double> ms;
    std::vector<double> mbps;
};

void print(const char* what, Figures f) {
    if (f.ms.empty()) {
        fmt::print("{:<34} no answer\n", what);
        return;
    }
    std::sort(f.ms.begin(), f.ms.end());
    fmt::print("{:<34} p50 {:8.1f} ms   max {:8.1f} ms", what, f.ms[f.ms.size() / 2], f.ms.back());
    if (!f.mbps.empty()) {
        std::sort(f.mbps.begin(), f.mbps.end());
        fmt::print("   downlink p50 {:.1f} Mbit/s", f.mbps[f.mbps.size() / 2]);
    }
    fmt::print("   ({} runs)\n", f.ms.size());
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One diagnosis started by `start` (which passes the Answer as context), timed to its report.
template <typename Start>
void time_diagnosis(Figures& into, Start start) {
    Answer report;
    const auto t0 = Clock::now();
    if (start(report) != 0) return;
    const auto text = report.wait(60s);
    if (!text) return;
    into.ms.push_back(ms_since(t0));
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_object() && json.value("ok", false)) into.mbps.push_back(json.value("downlink_mbps", 0.0));
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    ::setenv("QUORVI_MDNS_INTERFACES", "quorvi-bench-none", 1);
    ::setenv("QUORVI_STUN_SERVERS", "", 1);
    ::setenv("QUORVI_PUBLIC_RELAYS", "", 1);
    quorvi::nettest::TestCertificates certs;
    ::setenv("SSL_CERT_FILE", certs.ca_file().c_str(), 1);
    quorvi::nettest::CoordServer coord("", "127.0.0.1", certs.server("coord", {}, {"127.0.0.1"}, false));
    ::setenv("QUORVI_COORD_URL", coord.base_url().c_str(), 1);

    char pattern[] = "/tmp/quorvi-bench-probe-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::filesystem::path root = pattern;

    QuorviRuntime* host = runtime_in(root, "host");
    std::array<std::uint8_t, 32> pin{};
    std::memcpy(pin.data(), kPin, std::strlen(kPin));
    const auto port = quorvi_start_host(host, 0, pin.data(), pin.size(), nullptr, nullptr, nullptr, nullptr);
    if (port == 0) {
        fmt::print(stderr, "the host did not start\n");
        return 1;
    }
    const std::string address = "127.0.0.1:" + std::to_string(port);

    Figures target;
    QuorviRuntime* diagnoser = runtime_in(root, "diagnoser");
    for (int run = 0; run < runs; ++run) {
        time_diagnosis(target, [&](Answer& report) {
            return quorvi_diagnose_target(diagnoser, address.c_str(), 0, kPin, Answer::ignore, Answer::receive, &report);
        });
    }

    Figures live;
    QuorviRuntime* client = runtime_in(root, "client");
    Answer connected;
    const auto on_status = [](void* context, const char* text) {
        if (std::strncmp(text, "connected to host: ", 19) == 0) Answer::receive(context, text);
    };
    if (quorvi_connect_smart(client, address.c_str(), 0, kPin, nullptr, nullptr, on_status, &connected) == 0 &&
        connected.wait(20s)) {
        for (int run = 0; run < runs; ++run) {
            time_diagnosis(live, [&](Answer& report) {
                return quorvi_diagnose_active_session(client, Answer::ignore, Answer::receive, &report);
            });
        }
    }

    Figures probe;
    nlohmann::json devices = nlohmann::json::array();
    nlohmann::json queries = nlohmann::json::array();
    for (int i = 0; i < 32; ++i) {
        const std::string key = fmt::format("{:064x}", i + 1);
        devices.push_back({{"device_code", fmt::format("{:09}", 100000000 + i)}, {"endpoint_id", key},
                           {"device_name", fmt::format("Device {}", i)}});
        queries.push_back({{"id", std::to_string(i)}, {"endpoint_id", key}});
    }
    coord.control({{"devices", devices}});
    const auto query_text = queries.dump();
    QuorviRuntime* prober = runtime_in(root, "prober");
    for (int run = 0; run < runs; ++run) {
        Answer answer;
        const auto t0 = Clock::now();
        if (quorvi_probe_devices_online(prober, query_text.c_str(), Answer::receive, &answer) != 0) break;
        if (answer.wait(10s)) probe.ms.push_back(ms_since(t0));
    }

    print("target diagnosis (LAN loopback)", target);
    print("live-session diagnosis", live);
    print("probe of 32 through the fixture", probe);

    quorvi_runtime_destroy(prober);
    quorvi_disconnect(client);
    quorvi_runtime_destroy(client);
    quorvi_runtime_destroy(diagnoser);
    quorvi_stop_host(host);
    quorvi_runtime_destroy(host);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
