/*
 * Starts a link measurement series for a session, supplying the default host facts and a function
 * that fills in this machine's network environment.
 */
#include "core/session/LinkSeries.hpp"
#include "core/session/PeerSession.hpp"
#include "core/wan/LocalNetEnv.hpp"

namespace quorvi::session {

namespace {

// This machine's side of the report, looked at afresh.
void read_local_environment(diagnosis::LinkDiagReport& report) {
    auto env = wan::detect_local_network_env();
    report.local_has_ipv6 = env.has_ipv6;
    report.local_tun_detected = env.tun_detected;
    report.local_tun_interface = std::move(env.tun_interface);
    report.local_proxy_detected = env.proxy_detected;
    report.local_proxy_detail = std::move(env.proxy_detail);
}

}  // namespace

// Takes its arguments by value, so the coroutine owns them across suspensions, and hands the
// shared session on to the series. The host facts are gathered before the series starts, whereas
// read_local_environment is passed as a function for the series to call.
boost::asio::awaitable<diagnosis::LinkDiagReport> PeerSession::run_link_diagnostics(
    std::shared_ptr<PeerSession> session, std::string host_name, std::string host_os, std::uint32_t handshake_ms,
    bool is_live_session, bool same_subnet, diagnosis::ProgressEmitter progress) {
    LinkSeriesInputs inputs{std::move(host_name), std::move(host_os), handshake_ms, is_live_session, same_subnet};
    co_return co_await run_link_series(std::move(session), std::move(inputs), HostDiagSnapshot::make_default(),
                                       std::move(progress), read_local_environment);
}

}  // namespace quorvi::session
