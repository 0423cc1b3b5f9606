#include "tools/quorvi-cli/DiagnoseCommand.hpp"

#include "core/handshake/LanConnect.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "core/transport/CloseCodes.hpp"
#include "core/transport/LanDial.hpp"
#include "tools/quorvi-cli/CliFlags.hpp"
#include "tools/quorvi-cli/CliLog.hpp"
#include "tools/quorvi-cli/CommandIdentity.hpp"
#include "tools/quorvi-cli/CommandRuntime.hpp"
#include "tools/quorvi-cli/DiagnoseSession.hpp"
#include "tools/quorvi-cli/ExitCodes.hpp"

#include <chrono>
#include <csignal>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::cli {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

struct HostAndPort {
    std::string host;
    std::uint16_t port = protocol::kDefaultLanPort;
};

// "host", "host:port", "[v6]", "[v6]:port", or a bare IPv6 address (two colons or more).
std::optional<HostAndPort> split_target(std::string_view text) {
    HostAndPort target;
    std::string_view port_text;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        target.host = std::string(text.substr(0, close + 1));
        const auto rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return std::nullopt;
            port_text = rest.substr(1);
        }
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos && text.rfind(':') == colon) {
        target.host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
    } else {
        target.host = std::string(text);
    }
    if (!port_text.empty() || text.ends_with(':')) {
        const auto port = parse_port(port_text);
        if (!port) return std::nullopt;
        target.port = *port;
    }
    if (target.host.empty()) return std::nullopt;
    return target;
}

int refusal_exit_code(const QuorviError& error) {
    if (error.kind() != QuorviError::Kind::UserMessage) return kExitFailed;
    if (error.detail() == transport::kAuthRejectedText) return kExitAuthRejected;
    if (error.detail() == transport::kRateLimitedText) return kExitRateLimited;
    return kExitFailed;
}

struct DiagnoseRequest {
    HostAndPort target;
    std::string pin;
    std::optional<std::string> fingerprint;
};

asio::awaitable<int> run_diagnose(asio::any_io_executor executor, identity::DeviceIdentity identity,
                                  DiagnoseRequest request) {
    using namespace asio::experimental::awaitable_operators;
    asio::signal_set signals(executor, SIGINT, SIGTERM);
    const auto started = std::chrono::steady_clock::now();
    log_stage("stage:handshake");

    auto address = co_await transport::resolve_host_socket_addr(request.target.host, request.target.port);
    if (!address) {
        log("cannot connect: {}", address.error().to_string());
        co_return kExitFailed;
    }
    log("connecting to {}{}", endpoint_text(*address), request.fingerprint ? " (certificate pinned)" : "");
    // Ctrl-C during the handshake drops it, which closes the connection with "handshake aborted".
    handshake::HandshakeOptions options;
    options.diagnostic_only = true;
    auto raced = co_await (transport::connect_to_host_pinned_with_options(*address, request.fingerprint, identity,
                                                                          request.pin, std::move(options)) ||
                           signals.async_wait(asio::use_awaitable));
    if (raced.index() == 1) {
        log("interrupted before the host answered");
        co_return kExitOk;
    }
    auto connected = std::get<0>(std::move(raced));
    if (!connected) {
        const int code = refusal_exit_code(connected.error());
        log("{}: {}", code == kExitFailed ? "connection failed" : "refused by the host", connected.error().to_string());
        co_return code;
    }

    const auto& ack = connected->host_ack;
    const auto label = fmt::format("\"{}\" ({})", ack.device_name, endpoint_text(*address));
    log("admitted by {}: device {}, os {}", label, ack.device_id, ack.os);
    log("host key {}, certificate fingerprint {}", connected->host_key.value_or("not proven"),
        connected->host_cert_fingerprint.value_or("none"));
    auto session = connected->session;
    // A diagnosis only looks at the link: it leaves the trust list as it was.
    const auto handshake_ms = diagnosis_handshake_ms(started);
    auto diagnosis = diagnose_session(session, std::move(connected->incoming), ack.device_name, ack.os, handshake_ms);
    auto diagnosed = co_await (std::move(diagnosis) || signals.async_wait(asio::use_awaitable));
    if (diagnosed.index() == 1) log("interrupted: closing the session");
    session->close();
    (void)co_await session->backend().connection().closed();
    co_return kExitOk;
}

}  // namespace

int diagnose_command(std::span<const std::string_view> args) {
    std::string error;
    const auto flags = parse_flags(args, {"--pin", "--fingerprint", "--config-dir", "--pings"}, error, {"--diagnose"});
    std::optional<HostAndPort> target;
    if (flags && flags->positional.size() == 1) {
        target = split_target(flags->positional.front());
        if (!target) error = "ADDR[:PORT] is not an address with an optional port";
    } else if (flags) {
        error = "give one ADDR[:PORT]";
    }
    if (flags && flags->get("--pings")) error = "--diagnose ends by itself and takes no --pings";
    if (!target || !error.empty()) {
        fmt::print(stderr,
                   "connect: {}\nusage: quorvi-cli connect ADDR[:PORT] --diagnose [--pin P] [--fingerprint HEX] "
                   "[--config-dir D]\n",
                   error);
        return kExitUsage;
    }
    DiagnoseRequest request{*target, std::string(flags->get("--pin").value_or("")), flags->get("--fingerprint")};
    auto identity = load_command_identity(*flags, "connect");
    if (!identity) return kExitFailed;
    return run_command([&](asio::any_io_executor executor) {
        return run_diagnose(executor, *std::move(identity), std::move(request));
    });
}

}  // namespace quorvi::cli
