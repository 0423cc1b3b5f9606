#pragma once

// The WAN settings that shape a bind of the shared peer-to-peer endpoint. An endpoint bound
// under one key no longer fits settings with another; the coordination address is not part of
// it, so changing only that never causes a rebind.

#include "core/identity/WanConfig.hpp"

#include <string>

namespace quorvi::ffi {

struct RelayBindKey {
    std::string relay_url;         // trimmed
    std::string relay_auth_token;  // trimmed
    bool enable_public_fallback = true;
    bool allow_insecure_tls = false;

    static RelayBindKey from_wan(const identity::WanConfig& wan);

    bool operator==(const RelayBindKey&) const = default;
};

}  // namespace quorvi::ffi
