/*
 * Turns three build macros into string views and a fixed array whose entries stay valid for the
 * whole run.
 */
#include "app/settingsviews/diagnosis/DiagDeployment.hpp"

namespace quorvi::app::diag_deployment {

std::string_view makerDomain() { return QUORVI_MAKER_DOMAIN; }

std::string_view publicRelaySuffix() { return QUORVI_PUBLIC_RELAY_SUFFIX; }

const std::array<std::string_view, 4>& publicStunHosts() {
    // Fewer than four hosts would leave empty entries at the end; more would not compile.
    static constexpr std::array<std::string_view, 4> hosts{QUORVI_PUBLIC_STUN_HOSTS};
    return hosts;
}

}  // namespace quorvi::app::diag_deployment
