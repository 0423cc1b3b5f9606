#pragma once

// How a link diagnosis reaches the application: stage names through the progress callback and
// one report through the result callback. Each passes the diagnosis's own gate, is checked
// against the diagnosis generation at the moment of sending, and passes the runtime's delivery
// gate, so nothing arrives once the diagnosis was superseded or the runtime destroyed (except a
// callback already under way on another thread).

#include "core/diagnosis/DiagStage.hpp"
#include "core/diagnosis/LinkDiagReport.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/wan/QuorviTicket.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvi::ffi {

struct DiagDelivery {
    Attempt attempt;
    std::shared_ptr<DeliveryGate> runtime_gate;
    DiagProgressCallback progress = nullptr;
    DiagResultCallback result = nullptr;
    void* context = nullptr;

    bool is_current() const noexcept { return attempt.is_current(); }

    // A stage name ("stage:handshake", then those of the measurement series).
    void stage(std::string_view name) const noexcept;
    // The report's JSON; a report that cannot be written is not delivered.
    void report(const diagnosis::LinkDiagReport& report) const noexcept;
    // The failure report (emit_diag_failure_report, not a live session).
    void failure(const std::optional<std::string>& nat_label, const std::optional<wan::QuorviTicket>& ticket,
                 std::string error) const noexcept;

    // `stage` as the measurement series' progress emitter; the copy it holds keeps the gates.
    diagnosis::ProgressEmitter emitter() const;

private:
    // Runs `deliver` while both gates let it and the diagnosis is current.
    template <typename Deliver>
    void gated(Deliver&& deliver) const noexcept;
};

}  // namespace quorvi::ffi
