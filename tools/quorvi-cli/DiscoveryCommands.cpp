/*
 * Implements two commands over one discovery service: browsing, which prints the peer list
 * whenever its text changes, and advertising, which announces a device and then idles. Both fill
 * the same Options through parse, block the stop signals before the service is created, and loop
 * until the time is up or a stop is requested. The service is a local of each command, so
 * returning destroys it.
 */
#include "tools/quorvi-cli/DiscoveryCommands.hpp"
#include "tools/quorvi-cli/StopSignals.hpp"

#include "core/discovery/DiscoveryService.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>


namespace quorvi::cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Options {
    // Starts from the environment's settings; flags then override them.
    discovery::MdnsOptions mdns = discovery::MdnsOptions::from_environment();
    bool interfaces_given = false;
    std::optional<std::chrono::seconds> duration;
    std::optional<std::string> own_id;
    std::string id, name, os = "linux", code, pk;
    std::uint16_t port = 0;
};

template <typename T>
bool parse_number(std::string_view text, T& out) {
    // The whole text has to be consumed and has to fit the type: "80x", an empty text and, for a
    // 16-bit port, "70000" are all refused.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Parses the flags both commands share and those of `advertise`; false (with a message) on a
// bad or unknown flag.
bool parse(std::span<const std::string_view> args, Options& o, bool advertise) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view flag = args[i];
        // Every flag takes a value, so a flag in last place is an error whatever its name.
        if (i + 1 >= args.size()) {
            fmt::print(stderr, "quorvi-cli: {} needs a value\n", flag);
            return false;
        }
        const std::string value(args[++i]);
        // A number that does not parse makes its branch condition false, so the flag falls through
        // to the "bad argument" message at the end of the chain.
        unsigned seconds = 0;
        if (flag == "--interface") {
            // The first --interface replaces the interfaces from the environment; later ones add
            // to the list.
            if (!o.interfaces_given) o.mdns.interfaces.clear();
            o.interfaces_given = true;
            o.mdns.interfaces.push_back(value);
        } else if (flag == "--seconds" && parse_number(value, seconds)) {
            o.duration = std::chrono::seconds(seconds);
        } else if (!advertise && flag == "--own-id") {
            o.own_id = value;
        } else if (advertise && flag == "--id") {
            o.id = value;
        } else if (advertise && flag == "--name") {
            o.name = value;
        } else if (advertise && flag == "--os") {
            o.os = value;
        } else if (advertise && flag == "--port" && parse_number(value, o.port)) {
        } else if (advertise && flag == "--code") {
            o.code = value;
        } else if (advertise && flag == "--pk") {
            o.pk = value;
        } else {
            fmt::print(stderr, "quorvi-cli: bad argument {} {}\n", flag, value);
            return false;
        }
    }
    return true;
}

// Without --seconds this is false for good, so only a stop signal ends the loop; with --seconds 0
// it is true before the first pass.
bool time_up(const Options& o, Clock::time_point start) { return o.duration && Clock::now() - start >= *o.duration; }

}  // namespace

int browse_command(std::span<const std::string_view> args) {
    Options o;
    if (!parse(args, o, false)) return 2;
    block_stop_signals();
    auto service = discovery::DiscoveryService::create(o.mdns);
    if (!service) {
        fmt::print(stderr, "quorvi-cli: {}\n", service.error().to_string());
        return 1;
    }
    if (auto r = (*service)->start_browsing(o.own_id); !r) {
        fmt::print(stderr, "quorvi-cli: {}\n", r.error().to_string());
        return 1;
    }
    const auto start = Clock::now();
    std::uint64_t seen = 0;
    // An empty list at the start equals this and prints nothing, while a list that becomes empty
    // later is printed as "[]".
    std::string last = "[]";
    while (!time_up(o, start) && !stop_requested(0ms)) {
        // The 100 ms limit lets the loop check the clock and the stop signals even when no peer
        // changes.
        seen = (*service)->peers().wait_change(seen, 100ms);
        const auto peers = (*service)->list_peers();
        std::string line = discovery::to_json(std::span<const discovery::DiscoveredPeer>(peers));
        // Compares the serialized text, so a change that does not show in the JSON prints no line.
        if (line != last) {
            fmt::print("{}\n", line);
            std::fflush(stdout);
            last = std::move(line);
        }
    }
    return 0;
}

int advertise_command(std::span<const std::string_view> args) {
    Options o;
    if (!parse(args, o, true)) return 2;
    if (o.id.empty()) {
        fmt::print(stderr, "quorvi-cli: advertise needs --id\n");
        return 2;
    }
    block_stop_signals();
    auto service = discovery::DiscoveryService::create(o.mdns);
    if (!service) {
        fmt::print(stderr, "quorvi-cli: {}\n", service.error().to_string());
        return 1;
    }
    // The id stands in for a missing name, and a port that was not given goes out as 0.
    if (auto r = (*service)->advertise_ext(o.id, o.name.empty() ? o.id : o.name, o.os, o.port, o.code, o.pk); !r) {
        fmt::print(stderr, "quorvi-cli: {}\n", r.error().to_string());
        return 1;
    }
    fmt::print("advertising {} on port {}\n", *(*service)->registered_name(), o.port);
    std::fflush(stdout);
    const auto start = Clock::now();
    // The wait inside stop_requested paces this loop, which has no other work.
    while (!time_up(o, start) && !stop_requested(100ms)) {
    }
    // Destroying the service sends the goodbye.
    return 0;
}

}  // namespace quorvi::cli
