#include "tools/quorvi-cli/HostCommand.hpp"

// GCC 12 reports a mismatched operator delete for some coroutine frames (a false positive of its
// coroutine lowering with Asio's frame allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/handshake/HostAcceptLoop.hpp"
#include "core/identity/DeviceCode.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "core/transport/CloseCodes.hpp"
#include "core/transport/LanHostEndpoint.hpp"
#include "tools/quorvi-cli/CliFlags.hpp"
#include "tools/quorvi-cli/CliLog.hpp"
#include "tools/quorvi-cli/CommandIdentity.hpp"
#include "tools/quorvi-cli/CommandRuntime.hpp"
#include "tools/quorvi-cli/ExitCodes.hpp"
#include "tools/quorvi-cli/PingSession.hpp"

#include <csignal>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::cli {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

namespace {


// The running host: its identity as handshakes read it, and its live sessions.
class HostState {
public:
    explicit HostState(identity::DeviceIdentity identity)
        : identity_(std::make_shared<const identity::DeviceIdentity>(std::move(identity))) {}

    std::shared_ptr<const identity::DeviceIdentity> identity() const {
        const std::lock_guard lock(mutex_);
        return identity_;
    }

    // Remembers an admitted client so it may come back without the access password.
    void trust(identity::TrustedPeer peer) {
        const std::lock_guard lock(mutex_);
        auto updated = *identity_;
        if (auto saved = updated.trust_peer(std::move(peer)); !saved) {
            log("could not save the trust list: {}", saved.error().to_string());
        }
        identity_ = std::make_shared<const identity::DeviceIdentity>(std::move(updated));
    }

    // A new session, or nothing when the host is stopping (the session is then closed).
    std::optional<std::uint64_t> add(const std::shared_ptr<session::PeerSession>& session) {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            session->close();
            return std::nullopt;
        }
        sessions_[next_id_] = session;
        return next_id_++;
    }
    void remove(std::uint64_t id) {
        const std::lock_guard lock(mutex_);
        sessions_.erase(id);
    }
    std::size_t close_all() {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [id, session] : sessions_) session->close();
        return sessions_.size();
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const identity::DeviceIdentity> identity_;
    std::map<std::uint64_t, std::shared_ptr<session::PeerSession>> sessions_;
    std::uint64_t next_id_ = 1;
    bool stopping_ = false;
};

asio::awaitable<void> serve_session(std::shared_ptr<HostState> state, std::uint64_t id,
                                    handshake::HostHandshakeResult admitted, std::string label) {
    const auto end = co_await run_ping_session(admitted.session, std::move(admitted.incoming), label, 0);
    log("session with {} ended: {}", label, end.description);
    state->remove(id);
}

void on_outcome(const std::shared_ptr<HostState>& state, const asio::any_io_executor& executor,
                const udp::endpoint& client, Result<handshake::HostHandshakeResult> outcome) {
    const auto from = endpoint_text(client);
    if (!outcome) {
        const auto& error = outcome.error();
        if (error.kind() == QuorviError::Kind::UserMessage) {
            log("refused {}: {}", from, error.to_string());
        } else {
            log("handshake with {} failed: {}", from, error.to_string());
        }
        return;
    }
    const auto& hello = outcome->hello;
    const auto label = fmt::format("\"{}\" ({})", hello.device_name, from);
    log("admitted {}: device {}, os {}{}", label, hello.device_id, hello.os,
        hello.diagnostic_only ? ", diagnostic only" : "");
    if (auto record = handshake::admitted_client_record(*outcome)) state->trust(*std::move(record));
    const auto id = state->add(outcome->session);
    if (!id) return;
    asio::co_spawn(executor, serve_session(state, *id, *std::move(outcome), label), asio::detached);
}

asio::awaitable<int> run_host(asio::any_io_executor executor, identity::DeviceIdentity identity, udp::endpoint bind,
                              std::optional<std::string> pin) {
    auto endpoint = transport::bind_host_endpoint(executor, identity, bind, transport::HostAcceptMode::Attempts);
    if (!endpoint) {
        log("cannot listen on {}: {}", endpoint_text(bind), endpoint.error().to_string());
        co_return kExitFailed;
    }
    log("listening on {} as \"{}\" (device code {})", endpoint_text(endpoint->local_address()), identity.device_name,
        identity::format_device_code(identity.device_code));
    log("certificate fingerprint {}", identity.cert_fingerprint);
    log("{}", pin && !pin->empty() ? "clients need the access password or must be trusted"
                                   : "no access password: only trusted clients are admitted");

    auto state = std::make_shared<HostState>(std::move(identity));
    handshake::PinRateLimiter limiter;
    auto admission = [state, limiter, pin] { return handshake::HostAdmission{state->identity(), limiter, pin, std::nullopt}; };
    auto handler = [state, executor](const udp::endpoint& client, Result<handshake::HostHandshakeResult> outcome) {
        on_outcome(state, executor, client, std::move(outcome));
    };
    asio::co_spawn(executor, handshake::run_lan_accept_loop(*endpoint, admission, {}, handler), asio::detached);

    asio::signal_set signals(executor, SIGINT, SIGTERM);
    co_await signals.async_wait(asio::use_awaitable);
    const auto open = state->close_all();
    log("stopping: closing {} session(s)", open);
    // Connections still in their handshake are dropped the same way a time-out drops them.
    endpoint->close(transport::kCloseNormal, transport::kHandshakeAbortedReason);
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer bound(executor, 2s);
    co_await (endpoint->wait_idle() || bound.async_wait(asio::use_awaitable));
    log("stopped");
    co_return kExitOk;
}

}  // namespace

int host_command(std::span<const std::string_view> args) {
    std::string error;
    const auto flags = parse_flags(args, {"--port", "--pin", "--config-dir", "--bind"}, error);
    if (!flags || !flags->positional.empty()) {
        fmt::print(stderr, "host: {}\nusage: quorvi-cli host [--port N] [--pin P] [--config-dir D] [--bind ADDR]\n",
                   flags ? "unexpected argument " + flags->positional.front() : error);
        return kExitUsage;
    }
    const auto port = flags->get("--port") ? parse_port(*flags->get("--port")) : protocol::kDefaultLanPort;
    if (!port) {
        fmt::print(stderr, "host: --port takes a number from 0 to 65535\n");
        return kExitUsage;
    }
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(flags->get("--bind").value_or("127.0.0.1"), ec);
    if (ec) {
        fmt::print(stderr, "host: --bind takes an IP address\n");
        return kExitUsage;
    }
    auto identity = load_command_identity(*flags, "host");
    if (!identity) return kExitFailed;
    return run_command([&](asio::any_io_executor executor) {
        return run_host(executor, *std::move(identity), udp::endpoint(address, *port), flags->get("--pin"));
    });
}

}  // namespace quorvi::cli
