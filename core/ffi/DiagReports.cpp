/*
 * Builds and completes diagnosis reports. A failure report starts from the local network facts and
 * "unknown" NAT types, and then takes the same enrichment that is offered for other reports. The
 * emitting function wraps this and serializes the result for the callback, while the label helpers
 * read the cached STUN outcome.
 */
#include "core/ffi/DiagReports.hpp"

#include "core/ffi/SharedP2pState.hpp"
#include "core/wan/StunProbe.hpp"

namespace quorvi::ffi {

namespace {
constexpr std::string_view kUnknownNat = "unknown";
}  // namespace

void enrich_diag_report(diagnosis::LinkDiagReport& report, const std::optional<std::string>& nat_label,
                        const std::optional<wan::QuorviTicket>& ticket) {
    // An "unknown" label is non-empty too, so it overwrites whatever type the report already held.
    if (nat_label && !nat_label->empty()) report.local_nat_type = *nat_label;
    if (!ticket) return;
    const auto candidates = ticket->analyze_candidates();
    if (candidates.has_global_ipv6) report.remote_has_ipv6 = true;
    if (candidates.has_public_ipv4) report.remote_has_public_ipv4 = true;
    // A remote type that is already known is kept: "unknown" is replaced by the ticket's guess,
    // any other non-empty text is not.
    if (report.remote_nat_type.empty() || report.remote_nat_type == kUnknownNat) {
        report.remote_nat_type = std::string(candidates.nat_guess);
    }
}

diagnosis::LinkDiagReport diag_failure_report(std::string error, bool is_live_session,
                                              const wan::LocalNetEnvSnapshot& local,
                                              const std::optional<std::string>& nat_label,
                                              const std::optional<wan::QuorviTicket>& ticket) {
    diagnosis::LinkDiagReport report;
    report.ok = false;
    report.error = std::move(error);
    report.is_live_session = is_live_session;
    report.local_has_ipv6 = local.has_ipv6;
    report.local_tun_detected = local.tun_detected;
    report.local_tun_interface = local.tun_interface;
    report.local_proxy_detected = local.proxy_detected;
    report.local_proxy_detail = local.proxy_detail;
    report.local_nat_type = std::string(kUnknownNat);
    report.remote_nat_type = std::string(kUnknownNat);
    // Must follow the two defaults above: enrichment overwrites them where it knows more, and
    // setting them afterwards would erase the label and the guess.
    enrich_diag_report(report, nat_label, ticket);
    return report;
}

void emit_diag_failure_report(TextCallback result, void* context, bool is_live_session,
                              const std::optional<std::string>& nat_label,
                              const std::optional<wan::QuorviTicket>& ticket, std::string error) noexcept {
    if (result == nullptr) return;
    // The function is noexcept, so an exception leaving it would end the process. The environment
    // lookup is inside the block for that reason as well.
    try {
        const auto report =
            diag_failure_report(std::move(error), is_live_session, wan::detect_local_network_env(), nat_label, ticket);
        emit_status(result, context, report.serialize());
    } catch (...) {
        // A report that cannot be built or written is not delivered.
    }
}

std::optional<std::string> cached_nat_label(const SharedP2pState& state) {
    const auto label = wan::nat_label(state.cached_stun_outcome());
    if (!label) return std::nullopt;
    return std::string(*label);
}

std::optional<std::string> known_nat_label(const SharedP2pState& state) {
    auto label = cached_nat_label(state);
    // Treated like a missing label, so that callers can take any returned text as a real finding.
    if (label && *label == kUnknownNat) return std::nullopt;
    return label;
}

}  // namespace quorvi::ffi
