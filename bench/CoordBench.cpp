// The coordination client against the coordination fixture in a network namespace (needs root,
// node and certtool): a lookup by device code, each with a new client and TLS connection, and a
// batch lookup of 32 devices.
//
//   build/bench/bench_coord [--rounds N]

#include "core/wan/CoordClient.hpp"
#include "tests/net/support/CoordServer.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/TestCertificates.hpp"
#include "tests/net/support/TestRuntime.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

using namespace quorvi;
using Clock = std::chrono::steady_clock;

namespace {

// Calls `run` `rounds` + 1 times and needs at least one round, since the minimum, median and
// maximum are read from the sorted samples. With an even count the median is the upper of the two
// middle values: 50 rounds take index 25, the 26th smallest.
template <typename Run>
void report(const char* what, int rounds, Run run) {
    run();  // unmeasured: the service's first request warms it up
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    fmt::print("{:<44} median {:7.2f} ms   min {:7.2f}   max {:7.2f}   ({} rounds)\n", what, ms[ms.size() / 2],
               ms.front(), ms.back(), rounds);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 50;
    for (int i = 1; i + 1 < argc; ++i) {
        // Text that is not a number parses as 0 and is raised to 1, which keeps the sample list
        // from being empty. A trailing `--rounds` without a value is ignored and 50 stays.
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    if (!nettest::netns_available()) {
        fmt::print(stderr, "bench_coord needs root for network namespaces\n");
        return 1;
    }
    nettest::NetTopology topology(R"({"nodes": {
      "coord":  {"links": {"pub": ["100.64.63.2/24"]}},
      "client": {"links": {"pub": ["100.64.63.10/24"]}}
    }})");
    nettest::TestCertificates certs;
    // Set before the first request, with the last argument replacing a value inherited from the
    // environment.
    setenv("SSL_CERT_FILE", certs.ca_file().c_str(), 1);
    nettest::CoordServer server(topology.ns("coord"), "100.64.63.2", certs.server("coord", {}, {"100.64.63.2"}, false));
    const std::string code = "123456789", pin = "246810", endpoint(64, 'e');
    nlohmann::json devices = nlohmann::json::array();
    devices.push_back({{"device_code", code}, {"endpoint_id", endpoint}, {"device_name", "bench"}});
    // Both lookups below depend on this one device: they use the same code, pin and endpoint.
    server.control({{"pins", {{code, pin}}}, {"devices", devices}});
    // The requests run from the client's namespace, so they cross the link to the service's
    // address.
    nettest::TestRuntime rt(topology.ns("client"));

    report("resolve by code (new TLS connection)", rounds, [&] {
        const auto r = rt.run(wan::coord_resolve_code(server.base_url(), code, pin, false));
        // A failed lookup ends the run; otherwise a quick error would count as a fast sample.
        if (!r) throw std::runtime_error(r.error().to_string());
    });
    std::vector<wan::BatchProbeQueryItem> queries;
    for (int i = 0; i < 32; ++i) {
        // Even queries go by code with a pin proof, odd ones by endpoint: q0 carries the code, q1
        // the endpoint, 16 of each. The proofs are computed here, so their cost stays out of the
        // timing.
        queries.push_back({fmt::format("q{}", i), i % 2 ? endpoint : "", i % 2 ? "" : code,
                           i % 2 ? "" : wan::compute_pin_proof_hex(code, pin)});
    }
    report("batch of 32 queries (new TLS connection)", rounds, [&] {
        const auto r = rt.run(wan::coord_resolve_batch(server.base_url(), queries, false));
        if (!r || r->size() != 32) throw std::runtime_error("batch failed");
    });
    return 0;
}
