// Names of the deployment that the link check writes into the direct rules and the proxy prompt
// (it never contacts them): the domain of the maker's services, the domain suffix of the public
// relay network and the four public STUN hosts. Build settings (QUORVI_MAKER_DOMAIN,
// QUORVI_PUBLIC_RELAY_SUFFIX, QUORVI_PUBLIC_STUN_HOSTS).
#pragma once

#include <array>
#include <string_view>

namespace quorvi::app::diag_deployment {

std::string_view makerDomain();
std::string_view publicRelaySuffix();
const std::array<std::string_view, 4>& publicStunHosts();

}  // namespace quorvi::app::diag_deployment
