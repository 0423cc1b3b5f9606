/*
 * Runs a single network probe to completion on the calling thread and prints the result as JSON,
 * one object per line. Wrong arguments give exit status 2 before a probe starts; once a probe has
 * returned, the status is 0, even if it found nothing.
 */
#include "tools/quorvi-cli/ProbeCommands.hpp"

#include "core/wan/RelayProbe.hpp"
#include "core/wan/SocketAddressText.hpp"
#include "core/wan/StunProbe.hpp"

#include <charconv>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvi::cli {
namespace {

// Runs a probe on an io_context of its own and waits for its result.
template <typename T>
T run_probe(boost::asio::awaitable<T> probe) {
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(io, std::move(probe), boost::asio::use_future);
    // run drives the probe on this thread and returns when no work is left, so the future is ready
    // afterwards; calling get first would block for good. get rethrows an exception that the probe
    // threw.
    io.run();
    return result.get();
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be a number: "80x" stops early and an empty text fails. 70000 fits in
    // unsigned and is then refused by the range check.
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

int nat_probe_command(std::span<const std::string_view> args) {
    if (args.size() > 1) {
        fmt::print(stderr, "usage: quorvi-cli nat-probe [port]\n");
        return 2;
    }
    const auto port = args.empty() ? std::optional<std::uint16_t>(0) : parse_port(args[0]);
    if (!port) {
        fmt::print(stderr, "quorvi-cli: not a UDP port: '{}'\n", args[0]);
        return 2;
    }
    const auto outcome = run_probe(wan::probe_stun_nat_mapping(*port));
    nlohmann::ordered_json out;
    out["nat"] = wan::nat_label(outcome);
    out["bound_v4_port"] = outcome.bound_v4_port;
    // Set up front so that the key appears, as [], even without addresses.
    out["external_addrs"] = nlohmann::json::array();
    for (const auto& ep : outcome.external_addrs) out["external_addrs"].push_back(wan::socket_address_text(ep));
    out["symmetric_nat"] = outcome.symmetric_nat;
    fmt::print("{}\n", out.dump());
    return 0;
}

int relay_probe_command(std::span<const std::string_view> args) {
    // The switch counts only as the first argument; after it exactly one argument has to remain.
    const bool insecure = !args.empty() && args[0] == "--insecure";
    if (insecure) args = args.subspan(1);
    if (args.size() != 1) {
        fmt::print(stderr, "usage: quorvi-cli relay-probe [--insecure] <relay urls>\n");
        return 2;
    }
    const auto kept = run_probe(wan::probe_reachable_relay_configs(wan::parse_custom_relay_urls(args[0]), "", insecure));
    for (const auto& relay : kept) {
        nlohmann::ordered_json out;
        out["url"] = relay.url.text();
        out["quic_discovery_port"] = relay.quic_discovery_port ? nlohmann::json(*relay.quic_discovery_port) : nullptr;
        fmt::print("{}\n", out.dump());
    }
    return 0;
}

}  // namespace quorvi::cli
