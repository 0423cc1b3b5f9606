/*
 * Either empties the default public servers for a run without --wan or applies the WAN flags, and
 * reports WAN state as it changes. The environment step has to come before the runtime is created;
 * the settings step goes through the runtime's own JSON and so needs one.
 */
#include "tools/quorvi-cli/HostWanOptions.hpp"

#include "core/identity/WanConfig.hpp"
#include "core/include/quorvi.h"
#include "tools/quorvi-cli/CliLog.hpp"
#include "tools/quorvi-cli/IdentityJson.hpp"

#include <cstdlib>

namespace quorvi::cli {

void prepare_wan_environment(const ParsedFlags& flags) {
    if (flags.has("--wan")) return;
    ::setenv("QUORVI_STUN_SERVERS", "", 1);
    ::setenv("QUORVI_PUBLIC_RELAYS", "", 1);
}

// Edits a copy of the whole wan_config object and hands all of it back, so settings without a flag
// keep their value. Without --wan, a coordination address other than the built-in one stays and
// nothing is written.
bool apply_wan_flags(QuorviRuntime* runtime, const ParsedFlags& flags, std::string& error) {
    const auto current = identity_json(runtime);
    if (!current.is_object() || !current.contains("wan_config")) {
        error = "the identity could not be read";
        return false;
    }
    auto wan = current["wan_config"];
    if (flags.has("--wan")) {
        if (auto url = flags.get("--coord-url")) wan["coord_url"] = *url;
        if (auto relay = flags.get("--relay")) wan["relay_url"] = *relay;
        if (auto token = flags.get("--relay-token")) wan["relay_auth_token"] = *token;
        if (flags.has("--insecure")) wan["allow_insecure_tls"] = true;
    } else if (wan.value("coord_url", std::string()) == identity::kDefaultCoordUrl) {
        // Kept for this process only: an empty address is stored back as the built-in one when the
        // identity is next read.
        wan["coord_url"] = "";
    } else {
        return true;
    }
    const auto stored = quorvi_set_wan_config_json(runtime, wan.dump().c_str());
    if (stored != 0) {
        error = fmt::format("the WAN settings were refused ({})", stored);
        return false;
    }
    return true;
}

// Compares with the last texts seen, which start empty. A cleared ticket is remembered but not
// printed, so the tickets A, empty, A print A twice.
void WanStatusLines::poll(QuorviRuntime* runtime) {
    const auto current = identity_json(runtime);
    if (!current.is_object()) return;
    const auto status = current.value("coord_status", std::string());
    const auto ticket = current.value("host_ticket", std::string());
    if (status != coord_status_) {
        coord_status_ = status;
        log("coord status: {}", status);
    }
    if (ticket != ticket_) {
        ticket_ = ticket;
        if (!ticket.empty()) log("connection string: {}", ticket);
    }
}

}  // namespace quorvi::cli
