/*
 * Builds the default host facts, replacing only the IPv6 flag with a detected value.
 */
#include "core/session/HostDiagSnapshot.hpp"

#include "core/wan/LocalNetEnv.hpp"

namespace quorvi::session {

HostDiagSnapshot HostDiagSnapshot::make_default() {
    HostDiagSnapshot snapshot;
    snapshot.has_ipv6 = wan::detect_local_network_env().has_ipv6;
    return snapshot;
}

}  // namespace quorvi::session
