#include "core/session/SessionLog.hpp"

namespace quorvi::session {

std::shared_ptr<spdlog::logger> session_logger() {
    if (auto registered = spdlog::get("quorvi")) return registered;
    // Never destroyed: the core's threads may still log while the process exits and runs its
    // static destructors.
    static const auto* const silent =
        new std::shared_ptr<spdlog::logger>(std::make_shared<spdlog::logger>("quorvi.session"));
    return *silent;
}

}  // namespace quorvi::session
