#include "core/session/LinkMeasurement.hpp"

#include "core/async/OwnStrand.hpp"
#include "core/session/PeerSession.hpp"
#include "core/wan/StunProbe.hpp"

#include <stdexcept>

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace quorvi::session {

namespace {

// The known label at once, without a single STUN request; else the probe's.
boost::asio::awaitable<std::string> find_nat_label(std::optional<std::string> known) {
    if (known) co_return *std::move(known);
    co_return std::string(wan::nat_label(co_await wan::probe_stun_nat_mapping(0)));
}

// The diagnostics and the label side by side; each owns its inputs.
boost::asio::awaitable<LinkMeasurement> measure_side_by_side(
    std::shared_ptr<PeerSession> session, std::string host_name, std::string host_os, std::uint32_t handshake_ms,
    bool is_live_session, bool same_subnet, diagnosis::ProgressEmitter progress,
    std::optional<std::string> known_nat_label) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto [report, label] = co_await (
        PeerSession::run_link_diagnostics(std::move(session), std::move(host_name), std::move(host_os), handshake_ms,
                                          is_live_session, same_subnet, std::move(progress)) &&
        find_nat_label(std::move(known_nat_label)));
    co_return LinkMeasurement{std::move(report), std::move(label)};
}

}  // namespace

// On a strand of its own (async::run_on_own_strand): the caller may await this on a pool without
// one, where the pair's late registration in the caller's cancellation slot could land on the
// caller's next wait.
boost::asio::awaitable<LinkMeasurement> measure_link_with_nat_label(
    std::shared_ptr<PeerSession> session, std::string host_name, std::string host_os, std::uint32_t handshake_ms,
    bool is_live_session, bool same_subnet, diagnosis::ProgressEmitter progress,
    std::optional<std::string> known_nat_label) {
    auto measured = co_await async::run_on_own_strand(
        measure_side_by_side(std::move(session), std::move(host_name), std::move(host_os), handshake_ms,
                             is_live_session, same_subnet, std::move(progress), std::move(known_nat_label)));
    if (!measured) throw std::runtime_error("link measurement failed");
    co_return *std::move(measured);
}

}  // namespace quorvi::session
