#include "core/session/SessionLog.hpp"

namespace quorvi::session {

std::shared_ptr<spdlog::logger> session_logger() {
    if (auto registered = spdlog::get("quorvi")) return registered;
    static const auto silent = std::make_shared<spdlog::logger>("quorvi.session");
    return silent;
}

}  // namespace quorvi::session
