#pragma once

// Diagnostic records of the reachability code. They go to the spdlog logger registered as
// "quorvi" when the application installed one, and nowhere otherwise. Never pass the relay
// access token or other secrets to these.

#include <spdlog/spdlog.h>

#include <memory>

namespace quorvi::wan {

std::shared_ptr<spdlog::logger> wan_logger();

template <typename... Args>
void log_debug(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    wan_logger()->debug(fmt, std::forward<Args>(args)...);
}

template <typename... Args>
void log_info(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    wan_logger()->info(fmt, std::forward<Args>(args)...);
}

template <typename... Args>
void log_warn(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    wan_logger()->warn(fmt, std::forward<Args>(args)...);
}

}  // namespace quorvi::wan
