// Wall time of the reachability probes, inside network namespaces (needs root, coturn, node and
// certtool): the STUN NAT probe with two answering servers (it stops at the second answer),
// with one (it waits the 95 ms after the first answer) and with none (the 580 ms listen
// deadline); the relay probe with one relay and with eight at once (eight responders, one
// process each, as eight relays would be).
//
//   build/bench/bench_reach [--rounds N] [--threads N]   (client runtime threads, default 4)

#include "core/wan/RelayProbe.hpp"
#include "core/wan/StunProbe.hpp"
#include "tests/net/support/CoturnServer.hpp"
#include "tests/net/support/HttpsPingServer.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/TestCertificates.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <sys/resource.h>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

using namespace quorvi;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTopology = R"({"nodes": {
  "servers": {"links": {"pub": ["100.64.62.2/24", "100.64.62.3/24", "100.64.62.4/24", "100.64.62.5/24"]}},
  "router":  {"links": {"lan": ["10.62.0.1/24"], "pub": ["100.64.62.10/24"]},
              "forward": true, "masquerade": {"out": "pub", "mode": ""}},
  "client":  {"links": {"lan": ["10.62.0.2/24"]}, "routes": ["default via 10.62.0.1"]}
}})";

struct Figures {
    double median_ms;
    double min_ms;
    double max_ms;
    double cpu_ms;  // this process's CPU time per round (all threads)
};

double process_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// One unmeasured round first: the responders' and the client's first connections warm up.
Figures measure(int rounds, const std::function<void()>& run) {
    run();
    std::vector<double> ms;
    const double cpu_start = process_cpu_ms();
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double cpu = (process_cpu_ms() - cpu_start) / rounds;
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), ms.back(), cpu};
}

void report(const char* what, const Figures& f) {
    fmt::print("{:<58} median {:8.2f} ms   min {:8.2f}   max {:8.2f}   client CPU {:6.2f} ms\n", what, f.median_ms,
               f.min_ms, f.max_ms, f.cpu_ms);
}

// The client side: an io_context run by several threads inside the client's namespace, as the
// core's multi-threaded task runtime runs the probes' tasks.
class ClientRuntime {
public:
    ClientRuntime(const std::string& ns, int threads) : work_(io_.get_executor()) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this, ns] {
                const nettest::NetnsScope inside(ns);
                io_.run();
            });
        }
    }
    ~ClientRuntime() {
        work_.reset();
        for (auto& t : threads_) t.join();
    }
    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
    }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    int threads = 4;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--threads") == 0) threads = std::max(1, std::atoi(argv[i + 1]));
    }
    if (!nettest::netns_available()) {
        fmt::print(stderr, "bench_reach needs root for network namespaces\n");
        return 77;
    }
    nettest::NetTopology topology(kTopology);
    nettest::CoturnServer coturn(topology.ns("servers"), {"100.64.62.2", "100.64.62.3"});
    nettest::TestCertificates certs;
    setenv("SSL_CERT_FILE", certs.ca_file().c_str(), 1);
    const auto relay_cert = certs.server("relay", {}, {"100.64.62.4"}, false);
    std::vector<std::unique_ptr<nettest::HttpsPingServer>> responders;
    for (int i = 0; i < 8; ++i) {
        responders.push_back(std::make_unique<nettest::HttpsPingServer>(topology.ns("servers"), "100.64.62.4", relay_cert));
    }
    ClientRuntime client(topology.ns("client"), threads);

    // 100.64.62.5 has no STUN server: its request goes unanswered.
    const auto stun = [&](const char* servers, std::string_view expected) {
        setenv("QUORVI_STUN_SERVERS", servers, 1);
        return measure(rounds, [&] {
            const auto outcome = client.run(wan::probe_stun_nat_mapping(0));
            if (wan::nat_label(outcome) != expected) {
                fmt::print(stderr, "unexpected NAT label {}\n", wan::nat_label(outcome));
                std::exit(1);
            }
        });
    };
    report("STUN probe, two servers answer", stun("100.64.62.2:3478,100.64.62.3:3478", "cone"));
    report("STUN probe, one server answers (95 ms)", stun("100.64.62.2:3478,100.64.62.5:3478", "cone"));
    report("STUN probe, no server answers (580 ms)", stun("100.64.62.5:3478", "udp_blocked"));

    // `path` "/delay/50" makes each relay answer 50 ms late, as a relay across the Internet would.
    const auto relays = [&](std::size_t count, const std::string& path) {
        std::vector<wan::RelayUrl> urls;
        for (std::size_t i = 0; i < count; ++i) urls.push_back(*wan::RelayUrl::parse(responders[i]->base_url() + path));
        return measure(rounds, [&] {
            const auto kept = client.run(wan::probe_reachable_relay_configs(urls, "", false));
            if (kept.size() != count) {
                fmt::print(stderr, "only {} of {} relays answered\n", kept.size(), count);
                std::exit(1);
            }
        });
    };
    for (const std::string path : {"", "/delay/50"}) {
        const auto one = relays(1, path);
        const auto eight = relays(8, path);
        const auto late = path.empty() ? "" : ", answer after 50 ms";
        report(fmt::format("relay probe, one relay{}", late).c_str(), one);
        report(fmt::format("relay probe, eight relays at once{}", late).c_str(), eight);
        fmt::print("eight relays / one relay (median): {:.2f}\n", eight.median_ms / one.median_ms);
    }
    return 0;
}
