#pragma once

// A device identity that holds only a peer-to-peer key, with default WAN settings: all that
// binding the peer-to-peer endpoint reads of it.

#include "core/identity/DeviceIdentity.hpp"

#include <utility>

namespace quorvi::testsupport {

inline identity::DeviceIdentity p2p_only_identity(identity::Ed25519SecretKey key) {
    return identity::DeviceIdentity{.device_id = {},
                                    .device_name = {},
                                    .cert_der = {},
                                    .key_der = {},
                                    .cert_fingerprint = {},
                                    .device_code = {},
                                    .wan_config = {},
                                    .identity_path = {},
                                    .trusted_peers = {},
                                    .p2p_secret = std::move(key)};
}

}  // namespace quorvi::testsupport
