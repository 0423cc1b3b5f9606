/*
 * Sends stage names and reports to the application's callbacks through one shared path, gated().
 * It enters the attempt's gate, checks that the attempt is current, then enters the runtime's
 * gate; a refusal at any step drops the message silently.
 */
#include "core/ffi/DiagDelivery.hpp"

#include "core/ffi/DiagReports.hpp"
#include "core/ffi/TextCallback.hpp"

namespace quorvi::ffi {

template <typename Deliver>
void DiagDelivery::gated(Deliver&& deliver) const noexcept {
    // Declared outside the block so that the pass is held until the delivery below has finished.
    // An optional is needed because a Pass cannot be assigned.
    std::optional<DeliveryGate::Pass> own;
    if (attempt.gate) {
        own.emplace(attempt.gate->enter());
        if (!*own) return;
    }
    if (!attempt.is_current()) return;
    if (runtime_gate) {
        const auto pass = runtime_gate->enter();
        if (pass) deliver();
        return;
    }
    deliver();
}

void DiagDelivery::stage(std::string_view name) const noexcept {
    if (progress == nullptr) return;
    gated([&] { emit_status(progress, context, name); });
}

void DiagDelivery::report(const diagnosis::LinkDiagReport& report) const noexcept {
    if (result == nullptr) return;
    gated([&] {
        try {
            // Serializing inside the gated call spares the work for a superseded diagnosis.
            emit_status(result, context, report.serialize());
        } catch (...) {
            // A report that cannot be written is not delivered.
        }
    });
}

void DiagDelivery::failure(const std::optional<std::string>& nat_label, const std::optional<wan::QuorviTicket>& ticket,
                           std::string error) const noexcept {
    if (result == nullptr) return;
    gated([&] { emit_diag_failure_report(result, context, false, nat_label, ticket, std::move(error)); });
}

diagnosis::ProgressEmitter DiagDelivery::emitter() const {
    // Captures a copy, so the emitter stays usable after this object is gone.
    return [delivery = *this](std::string_view name) { delivery.stage(name); };
}

}  // namespace quorvi::ffi
