/*
 * Measures the link of an already open session and prints the report as JSON. Two coroutines run
 * on the same executor: a detached one empties the control channel while the other awaits the
 * measurement series.
 */
#include "tools/quorvi-cli/DiagnoseSession.hpp"

#include "tools/quorvi-cli/CliLog.hpp"

#include <algorithm>
#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

namespace quorvi::cli {

namespace asio = boost::asio;

namespace {

constexpr std::int64_t kMaxHandshakeMs = 99'999;

// Reads until the session ends; a full control queue would otherwise end the session.
asio::awaitable<void> drop_until_end(session::IncomingChannels incoming) {
    while (const auto dropped = co_await incoming.control.receive()) {
    }
}

}  // namespace

std::uint32_t diagnosis_handshake_ms(std::chrono::steady_clock::time_point started) {
    // The cast cuts off fractions, so 1234.9 ms gives 1234; two minutes (120000 ms) is held at
    // 99999.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, kMaxHandshakeMs));
}

void log_stage(std::string_view stage_text) { log("{}", stage_text); }

asio::awaitable<void> diagnose_session(std::shared_ptr<session::PeerSession> session,
                                       session::IncomingChannels incoming, std::string host_name, std::string host_os,
                                       std::uint32_t handshake_ms) {
    // Spawned rather than raced: a session that ends during the series still gets its report.
    const auto executor = co_await asio::this_coro::executor;
    // The channels move into the detached coroutine, which owns them from here on and ends by
    // itself once receive() yields nothing.
    asio::co_spawn(executor, drop_until_end(std::move(incoming)), asio::detached);
    auto series = session::PeerSession::run_link_diagnostics(std::move(session), std::move(host_name),
                                                             std::move(host_os), handshake_ms, false, false, log_stage);
    // The series holds its own reference to the session, so the session outlives the measurement
    // even if the caller lets go of it.
    const auto report = co_await std::move(series);
    fmt::print("{}\n", report.serialize());
    std::fflush(stdout);
}

}  // namespace quorvi::cli
