// The host process of the handshake's two-process tests: the host's accept loop on 127.0.0.1
// with a limiter whose clock stands still but for the test moving it forward (however slowly
// the test runs, a lock lasts until the test has moved the clock past its end), and a handshake
// deadline the test chooses.
// It prints "PORT <n>", "KEY <host key>" and "FINGERPRINT <hex>" once bound, then one line per
// incoming connection:
//   ADMITTED web=<0|1> key=<client key or -> name=<device name>
// (web=1: the session was started for a browser peer, which holds WebRTC upgrades back)
//   REFUSED <refusal text>
//   FAILED <error kind> <error text>
// and "ENDED <code> <reason>" when an admitted session's connection ends. Admitted clients with
// a verified key are trusted from then on (in the identity of --config-dir).
//
// Standard input takes "advance <seconds>", which moves the limiter's clock forward and answers
// "ADVANCED".
//
//   quorvi_handshake_host --config-dir D [--pin P] [--timeout-ms N]

#include "core/handshake/HostAcceptLoop.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "core/transport/LanHostEndpoint.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace asio = boost::asio;
using namespace quorvi;

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
    const std::lock_guard lock(out_mutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

[[noreturn]] void die(const std::string& what) {
    say("ERROR " + what);
    std::exit(2);
}

std::string arg_value(const std::vector<std::string>& args, const std::string& name, const std::string& fallback) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) return args[i + 1];
    }
    return fallback;
}

asio::awaitable<void> watch_session(std::shared_ptr<session::PeerSession> session) {
    auto connection = session->backend().connection();
    (void)co_await connection.closed();
    const auto info = connection.close_info();
    say(fmt::format("ENDED {} {}", info ? info->code : 0, info ? info->reason : ""));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto config_dir = arg_value(args, "--config-dir", "");
    const auto pin = arg_value(args, "--pin", "");
    const auto timeout = std::chrono::milliseconds(std::stoll(arg_value(args, "--timeout-ms", "12000")));
    if (config_dir.empty()) die("--config-dir is required");

    auto loaded = identity::DeviceIdentity::load_or_create(config_dir, "test host");
    if (!loaded) die(loaded.error().to_string());

    std::mutex identity_mutex;
    auto current = std::make_shared<const identity::DeviceIdentity>(*std::move(loaded));
    const auto clock_start = handshake::PinRateLimiter::Clock::now();
    std::atomic<std::int64_t> clock_offset_secs{0};
    handshake::PinRateLimiter limiter(
        [&] { return clock_start + std::chrono::seconds(clock_offset_secs.load()); });
    std::vector<std::shared_ptr<session::PeerSession>> sessions;

    asio::io_context io;
    auto endpoint = transport::bind_host_endpoint(io.get_executor(), *current,
                                                  asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0),
                                                  transport::HostAcceptMode::Attempts);
    if (!endpoint) die(endpoint.error().to_string());

    auto admission = [&] {
        const std::lock_guard lock(identity_mutex);
        return handshake::HostAdmission{current, limiter,
                                        pin.empty() ? std::nullopt : std::optional<std::string>(pin), std::nullopt};
    };
    auto on_outcome = [&](const asio::ip::udp::endpoint&, Result<handshake::HostHandshakeResult> outcome) {
        if (!outcome) {
            const auto& e = outcome.error();
            if (e.kind() == QuorviError::Kind::UserMessage) {
                say("REFUSED " + e.to_string());
            } else {
                say(fmt::format("FAILED {} {}", kind_name(e.kind()), e.to_string()));
            }
            return;
        }
        if (auto record = handshake::admitted_client_record(*outcome)) {
            const std::lock_guard lock(identity_mutex);
            auto updated = *current;
            (void)updated.trust_peer(*std::move(record));
            current = std::make_shared<const identity::DeviceIdentity>(std::move(updated));
        }
        say(fmt::format("ADMITTED web={} key={} name={}", outcome->session->webrtc_upgrade_hold() ? 1 : 0,
                        outcome->client_key.value_or("-"), outcome->hello.device_name));
        asio::co_spawn(io, watch_session(outcome->session), asio::detached);
        const std::lock_guard lock(identity_mutex);
        sessions.push_back(outcome->session);
    };
    asio::co_spawn(io, handshake::run_lan_accept_loop(*endpoint, admission, {.handshake_timeout = timeout, .max_concurrent = 32, .running = nullptr}, on_outcome),
                   asio::detached);

    say(fmt::format("PORT {}", endpoint->local_address().port()));
    say("KEY " + identity::public_key_text(current->endpoint_public_key()));
    say("FINGERPRINT " + current->cert_fingerprint);

    std::thread commands([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.rfind("advance ", 0) == 0) {
                clock_offset_secs += std::stoll(line.substr(8));
                say("ADVANCED");
            }
        }
        // The test is gone: stop.
        io.stop();
    });
    commands.detach();
    io.run();
    return 0;
}
