#pragma once

// Diagnostic records of the session runtime. They go to the spdlog logger registered as "quorvi"
// when the application installed one, and nowhere otherwise.

#include <spdlog/spdlog.h>

#include <memory>

namespace quorvi::session {

std::shared_ptr<spdlog::logger> session_logger();

template <typename... Args>
void log_warn(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    session_logger()->warn(fmt, std::forward<Args>(args)...);
}

template <typename... Args>
void log_info(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    session_logger()->info(fmt, std::forward<Args>(args)...);
}

template <typename... Args>
void log_debug(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    session_logger()->debug(fmt, std::forward<Args>(args)...);
}

}  // namespace quorvi::session
