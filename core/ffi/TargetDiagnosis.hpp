#pragma once

// One link diagnosis of a target: reach the host the way smart connect would (the host
// multicast DNS found, then the target's resolution, a same-subnet address of its ticket and
// the peer-to-peer dial) over a diagnostic-only session, measure that session, close it and
// deliver one report; or deliver the failure report of the path that failed last. Nothing is
// said on the way but stage names; no trust record is written and no endpoint prewarmed.

#include "core/ffi/DiagDelivery.hpp"
#include "core/ffi/RuntimeSlots.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "core/wan/QuorviTicket.hpp"
#include "core/wan/RelayUrl.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quorvi::ffi {

class SharedP2pState;
struct SharedIdentity;
struct DiscoverySlot;

// Failure texts of the peer-to-peer path.
inline constexpr std::string_view kDiagP2pTimeoutText = "连接超时：对方设备离线或中继/UDP 不可达";
inline constexpr std::string_view kDiagHandshakeTimeoutText = "握手超时：远端主机未响应身份认证";
// handshake_ms never goes above this.
inline constexpr std::uint32_t kMaxDiagHandshakeMs = 99'999;

struct TargetDiagnosis {
    explicit TargetDiagnosis(identity::DeviceIdentity identity_snapshot) : snapshot(std::move(identity_snapshot)) {}

    DiagDelivery delivery;
    std::shared_ptr<SharedIdentity> identity;
    std::shared_ptr<DiscoverySlot> discovery_slot;
    std::shared_ptr<SharedP2pState> shared_p2p;

    std::string target;  // trimmed, not empty
    std::string pin;     // trimmed, may be empty
    std::uint16_t default_port = 0;
    DiagTimings timings;

    identity::DeviceIdentity snapshot;
    std::chrono::steady_clock::time_point started;
    std::string code;                               // the target's digits when written like a device code
    std::optional<wan::QuorviTicket> target_ticket;  // the typed connection string's, when it decodes
    std::vector<wan::RelayUrl> custom_relays;
    bool lan_peer_dialled = false;                  // the host multicast DNS found was tried
};

// Milliseconds from `started` to `now`, at most kMaxDiagHandshakeMs.
std::uint32_t diag_handshake_ms(std::chrono::steady_clock::time_point started,
                                std::chrono::steady_clock::time_point now);

boost::asio::awaitable<void> run_target_diagnosis(std::shared_ptr<TargetDiagnosis> diagnosis);

}  // namespace quorvi::ffi
