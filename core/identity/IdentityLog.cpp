/*
 * Looks the logger up on each call, so one registered later takes over from the sink-less
 * fallback.
 */
#include "core/identity/IdentityLog.hpp"

namespace quorvi::identity {

std::shared_ptr<spdlog::logger> identity_logger() {
    if (auto registered = spdlog::get("quorvi")) return registered;
    static const auto silent = std::make_shared<spdlog::logger>("quorvi.identity");
    return silent;
}

}  // namespace quorvi::identity
