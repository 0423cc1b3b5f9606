#include "core/session/LinkSeries.hpp"
#include "core/session/PeerSession.hpp"
#include "core/wan/LocalInterfaces.hpp"

namespace quorvi::session {

namespace {

// This machine's side of the report.
void read_local_environment(diagnosis::LinkDiagReport& report) { report.local_has_ipv6 = wan::has_usable_ipv6(); }

}  // namespace

boost::asio::awaitable<diagnosis::LinkDiagReport> PeerSession::run_link_diagnostics(
    std::shared_ptr<PeerSession> session, std::string host_name, std::string host_os, std::uint32_t handshake_ms,
    bool is_live_session, bool same_subnet, diagnosis::ProgressEmitter progress) {
    LinkSeriesInputs inputs{std::move(host_name), std::move(host_os), handshake_ms, is_live_session, same_subnet};
    co_return co_await run_link_series(std::move(session), std::move(inputs), HostDiagSnapshot::make_default(),
                                       std::move(progress), read_local_environment);
}

}  // namespace quorvi::session
