// The test hook's calls of the store's client-side actions (sessions, link diagnosis, the
// diagnostic report), by their names, with arguments by label.
#pragma once

#include "app/store/AppState.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace quorvi::app {

// Nothing when the action is none of these; else an empty text when it ran, or why it could not.
std::optional<std::string> runClientAction(AppState& state, const std::string& action, const nlohmann::json& args);

}  // namespace quorvi::app
