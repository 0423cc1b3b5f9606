/*
 * Looks the logger up on each call, so one registered later replaces the sinkless fallback.
 */
#include "core/wan/WanLog.hpp"

namespace quorvi::wan {

std::shared_ptr<spdlog::logger> wan_logger() {
    if (auto registered = spdlog::get("quorvi")) return registered;
    static const auto silent = std::make_shared<spdlog::logger>("quorvi.wan");
    return silent;
}

}  // namespace quorvi::wan
