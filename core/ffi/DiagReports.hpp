#pragma once

// The report operations both link diagnoses share: the facts a connection string and this
// machine's NAT label add to a report, the report of a diagnosis that reached nobody, and the
// NAT label of the directory's cached STUN outcome.

#include "core/diagnosis/LinkDiagReport.hpp"
#include "core/ffi/TextCallback.hpp"
#include "core/wan/LocalNetEnv.hpp"
#include "core/wan/QuorviTicket.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorvi::ffi {

class SharedP2pState;

// A non-empty label becomes `local_nat_type`. The ticket's candidates set `remote_has_ipv6` and
// `remote_has_public_ipv4` when they show such an address (never clearing them), and their NAT
// guess replaces a `remote_nat_type` that is empty or "unknown".
void enrich_diag_report(diagnosis::LinkDiagReport& report, const std::optional<std::string>& nat_label,
                        const std::optional<wan::QuorviTicket>& ticket);

// The report of a failed diagnosis: `ok` false, the error, this machine's network environment,
// "unknown" NAT types, every other field empty, false or 0; then enriched.
diagnosis::LinkDiagReport diag_failure_report(std::string error, bool is_live_session,
                                              const wan::LocalNetEnvSnapshot& local,
                                              const std::optional<std::string>& nat_label,
                                              const std::optional<wan::QuorviTicket>& ticket);

// Builds the failure report over the environment found now and passes its JSON to `result`
// (nothing when the callback is null or the report cannot be written). The caller gates it.
void emit_diag_failure_report(TextCallback result, void* context, bool is_live_session,
                              const std::optional<std::string>& nat_label,
                              const std::optional<wan::QuorviTicket>& ticket, std::string error) noexcept;

// The label of the cached STUN outcome ("unknown" included); none while no endpoint was bound.
std::optional<std::string> cached_nat_label(const SharedP2pState& state);

// The same without "unknown": the label a measurement may take as known.
std::optional<std::string> known_nat_label(const SharedP2pState& state);

}  // namespace quorvi::ffi
