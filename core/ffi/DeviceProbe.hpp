#pragma once

// The online probe of saved devices: which of them the local network sees, which the
// coordination service reports online, and which neither. The probe never dials a device.

#include "core/discovery/DiscoveredPeer.hpp"
#include "core/ffi/DeviceProbeQuery.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "core/include/quorvi.h"
#include "core/wan/CoordBodies.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quorvi::ffi {

class DeliveryGate;

// How long the probe waits for the coordination service's batch answer.
inline constexpr std::chrono::milliseconds kProbeBatchTimeout{3500};

// One answer: "lan", "wan" or "offline"; `remote_name` is empty for "offline".
struct DeviceProbeResult {
    std::string id;
    bool online = false;
    std::string via;
    std::string remote_name;

    bool operator==(const DeviceProbeResult&) const = default;
};

// What the probe decides without the coordination service, and what it asks it about.
struct DeviceProbePlan {
    std::string coord_url;  // trimmed; empty: nothing is asked
    bool allow_insecure_tls = false;
    std::vector<DeviceProbeResult> decided;  // local-network matches and queries not asked about
    std::vector<wan::BatchProbeQueryItem> batch;
};

// Decides every query from the peer list and the identity's trust list, in query order; a
// query with an endpoint id or a PIN proof (and a coordination URL) goes to the batch instead.
DeviceProbePlan plan_device_probe(const std::vector<DeviceProbeQuery>& queries, const identity::DeviceIdentity& identity,
                                  const std::vector<discovery::DiscoveredPeer>& peers);

// The decided answers, then one per batch item: "wan" when the service found it online,
// "offline" otherwise (also when the answer has no item for it).
std::vector<DeviceProbeResult> finish_device_probe(DeviceProbePlan plan,
                                                   const std::map<std::string, wan::BatchProbeResultItem>& answer);

// The answers as one compact JSON array of {"id","online","via","remote_name"}.
std::string serialize_probe_results(const std::vector<DeviceProbeResult>& results);

// The probe task: plans, asks the service once (bounded by `batch_timeout`; any failure is an
// empty answer), and hands the JSON answer to the callback through `gate` when both are there.
boost::asio::awaitable<void> quorvi_probe_devices_online_inner(identity::DeviceIdentity identity,
                                                               std::vector<DeviceProbeQuery> queries,
                                                               std::vector<discovery::DiscoveredPeer> peers,
                                                               std::shared_ptr<DeliveryGate> gate,
                                                               ProbeResultCallback callback, void* context,
                                                               std::chrono::milliseconds batch_timeout);

}  // namespace quorvi::ffi
