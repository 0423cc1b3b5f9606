#pragma once

// The runtime's identity snapshot (quorvi_get_identity_json) as JSON.

#include <nlohmann/json.hpp>

struct QuorviRuntime;

namespace quorvi::cli {

// The snapshot, or a null value when the core gives none or it does not parse.
nlohmann::json identity_json(QuorviRuntime* runtime);

}  // namespace quorvi::cli
