#include "core/session/HostDiagSnapshot.hpp"

#include "core/wan/LocalInterfaces.hpp"

namespace quorvi::session {

HostDiagSnapshot HostDiagSnapshot::make_default() {
    HostDiagSnapshot snapshot;
    snapshot.has_ipv6 = wan::has_usable_ipv6();
    return snapshot;
}

}  // namespace quorvi::session
