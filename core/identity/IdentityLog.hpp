#pragma once

// Diagnostic records of the identity. They go to the spdlog logger registered as "quorvi"
// when the application installed one, and nowhere otherwise: the core installs no output of
// its own. Never pass key material, secrets or the relay access token to these.

#include <spdlog/spdlog.h>

#include <memory>

namespace quorvi::identity {

std::shared_ptr<spdlog::logger> identity_logger();

template <typename... Args>
void log_warn(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    identity_logger()->warn(fmt, std::forward<Args>(args)...);
}

template <typename... Args>
void log_debug(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    identity_logger()->debug(fmt, std::forward<Args>(args)...);
}

}  // namespace quorvi::identity
