// The C interface's probe and diagnoses over loopback, call to callback: a target diagnosis of a
// host on a clean LAN link (the series itself waits about 0.5 s), a live-session diagnosis of a
// connected session, a probe of 32 saved devices through the coordination fixture, and (as root)
// a probe of 100 saved devices all answered from multicast DNS. Prints p50 and max of each and
// the diagnoses' downlink rate; compare that rate with bench_quic's one-stream rate on the same
// machine.
//
//   build/bench/bench_probe_diagnosis [--runs N]
//
// Nothing leaves the machine: multicast DNS serves no interface but the "lan" link between two
// network namespaces of the bench's own, no STUN server is asked, and the only coordination
// service is the fixture on loopback.

#include "core/discovery/DnsMessage.hpp"
#include "core/include/quorvi.h"
#include "tests/net/support/NetTopology.hpp"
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
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

constexpr int kLanDevices = 100;

// The device code of the i-th device advertised on the LAN.
std::string lan_code(int i) { return fmt::format("{:09}", 300000000 + i); }

// One multicast DNS announcement of the i-th LAN device, resolvable in itself: PTR, SRV, TXT
// (id, name, code) and its A record. Cheaper than a responder per device, and what a responder
// sends all the same.
std::vector<std::uint8_t> lan_announcement(int i) {
    using namespace quorvi::discovery::dns;
    const Name type = *Name::from_string("_quorvi._udp.local.");
    const std::string label = fmt::format("bench-{}", i);
    const Name instance = type.prefixed({label});
    const Name host = *Name::from_string(label + ".local.");
    Message m;
    m.flags = kFlagResponse | kFlagAuthoritative;
    m.answers.push_back({type, type::PTR, kClassIn, false, 4500, PtrData{instance}});
    m.additionals.push_back({instance, type::SRV, kClassIn, true, 120, SrvData{0, 0, 4433, host}});
    m.additionals.push_back({instance, type::TXT, kClassIn, true, 4500,
                             TxtData{{"v=1", "id=" + label, fmt::format("name=LAN device {}", i), "os=linux",
                                      "code=" + lan_code(i)}}});
    m.additionals.push_back({host, type::A, kClassIn, true, 120,
                             AData{{10, 93, 1, static_cast<std::uint8_t>(i + 1)}}});
    return *write_message(m);
}

// Sends datagrams to the IPv4 multicast DNS group on the "lan" link of a namespace.
class LanAnnouncer {
public:
    explicit LanAnnouncer(const std::string& ns) {
        quorvi::nettest::NetnsScope in(ns);
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        ip_mreqn m{};
        m.imr_ifindex = static_cast<int>(::if_nametoindex("lan"));
        ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m);
    }
    ~LanAnnouncer() { ::close(fd_); }
    LanAnnouncer(const LanAnnouncer&) = delete;
    LanAnnouncer& operator=(const LanAnnouncer&) = delete;
    void send(const std::vector<std::uint8_t>& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(5353);
        to.sin_addr.s_addr = htonl(0xE00000FB);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

private:
    int fd_ = -1;
};

// Whether every device of a probe's answer is online by "lan".
bool all_lan(const std::string& text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_array() || json.size() != kLanDevices) return false;
    return std::all_of(json.begin(), json.end(), [](const auto& r) { return r.value("via", "") == "lan"; });
}

// A probe of 100 saved devices, all advertised by multicast DNS on the bench's own LAN between
// two network namespaces: once the browse lists them all, call to callback.
Figures probe_from_multicast_dns(const std::filesystem::path& root, int runs) {
    Figures figures;
    quorvi::nettest::NetTopology topology(quorvi::nettest::kTwoHostLan);
    LanAnnouncer announcer(topology.ns("a"));
    nlohmann::json queries = nlohmann::json::array();
    for (int i = 0; i < kLanDevices; ++i) queries.push_back({{"id", std::to_string(i)}, {"target", lan_code(i)}});
    const auto query_text = queries.dump();

    ::setenv("QUORVI_MDNS_INTERFACES", "lan", 1);
    QuorviRuntime* prober = nullptr;
    {
        // The runtime's threads, and so its multicast DNS sockets, live in the prober's namespace.
        quorvi::nettest::NetnsScope in(topology.ns("b"));
        prober = runtime_in(root, "lan-prober");
        if (prober != nullptr && quorvi_start_discovery(prober) != 0) {
            quorvi_runtime_destroy(prober);
            prober = nullptr;
        }
    }
    ::setenv("QUORVI_MDNS_INTERFACES", "quorvi-bench-none", 1);
    if (prober == nullptr) return figures;

    // Announce until one probe finds all 100 on the LAN (10 s at most).
    bool listed = false;
    for (const auto give_up = Clock::now() + 10s; !listed && Clock::now() < give_up;) {
        for (int i = 0; i < kLanDevices; ++i) announcer.send(lan_announcement(i));
        Answer answer;
        if (quorvi_probe_devices_online(prober, query_text.c_str(), Answer::receive, &answer) != 0) break;
        const auto text = answer.wait(5s);
        listed = text && all_lan(*text);
        if (!listed) std::this_thread::sleep_for(200ms);
    }
    for (int run = 0; listed && run < runs; ++run) {
        Answer answer;
        const auto t0 = Clock::now();
        if (quorvi_probe_devices_online(prober, query_text.c_str(), Answer::receive, &answer) != 0) break;
        const auto text = answer.wait(10s);
        if (text && all_lan(*text)) figures.ms.push_back(ms_since(t0));
    }
    quorvi_runtime_destroy(prober);
    return figures;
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
    if (quorvi::nettest::netns_available()) {
        print("probe of 100 from multicast DNS", probe_from_multicast_dns(root, std::max(runs, 20)));
    } else {
        fmt::print("{:<34} needs root for network namespaces\n", "probe of 100 from multicast DNS");
    }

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
