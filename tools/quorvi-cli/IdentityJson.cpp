/*
 * Parses the core's identity text into JSON and frees it.
 */
#include "tools/quorvi-cli/IdentityJson.hpp"

#include "core/include/quorvi.h"

namespace quorvi::cli {

nlohmann::json identity_json(QuorviRuntime* runtime) {
    char* text = quorvi_get_identity_json(runtime);
    if (text == nullptr) return {};
    // With exceptions off, bad text gives a discarded value instead of a throw.
    auto json = nlohmann::json::parse(text, nullptr, false);
    quorvi_free_string(text);
    return json.is_discarded() ? nlohmann::json() : json;
}

}  // namespace quorvi::cli
