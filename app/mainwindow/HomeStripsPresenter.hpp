// What the strips under the Remote Control page's cards show: the LAN devices online, then either
// the dock of active sessions or the frequent devices of the book. A strip whose source is empty
// is absent (no header, no empty-state text). Plain values; texts in the current language.
#pragma once

#include "app/bridge/models/IdentityModels.hpp"
#include "app/devicebook/DeviceBookStoreApi.hpp"
#include "app/mainwindow/SessionSnapshot.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

struct HomeStripsInputs {
    // In the core's order.
    std::vector<DiscoveredPeer> discoveredPeers{};
    // The store's connected sessions (connecting ones included), in session order.
    std::vector<SessionSnapshot> connectedSessions{};
    // The device book in the store's order, and the presence the probes reported.
    std::vector<ManagedRemoteDevice> devices{};
    std::map<std::string, DeviceOnlineState> presenceByID{};
};

struct LanPeerCard {
    std::size_t peerIndex = 0;
    std::string name{};
    // The peer's preferred address, or "—" when it has none.
    std::string address{};
    std::string connect{};
    // A peer with no code, no endpoint id and no address cannot be dialled.
    bool connectEnabled = true;
};

struct LanStripModel {
    std::string title{};
    std::vector<LanPeerCard> cards{};
};

struct ActiveDockModel {
    std::string title{};
    std::string manageAll{};
    // The sessions' ids, one panel each, in session order.
    std::vector<std::string> sessionIDs{};
};

struct FrequentDeviceCard {
    std::string deviceID{};
    std::string alias{};
    std::string target{};
    // "green" when the device is reported online, "grey" (dimmed) otherwise.
    std::string_view dot{};
    std::string connect{};
    std::string desktop{};
};

struct FrequentStripModel {
    std::string title{};
    std::string manageAll{};
    std::vector<FrequentDeviceCard> cards{};
};

struct HomeStripsModel {
    std::optional<LanStripModel> lan{};
    // At most one of the two: the dock while a session is active, else the frequent devices.
    std::optional<ActiveDockModel> dock{};
    std::optional<FrequentStripModel> frequent{};
};

// The frequent strip shows this many devices of the book at most.
inline constexpr std::size_t kFrequentDeviceCards = 6;

// Whether a discovered peer gives anything to dial: a nine-digit code, an endpoint id or an address.
bool canDialPeer(const DiscoveredPeer& peer);

HomeStripsModel present(const HomeStripsInputs& inputs);

}  // namespace quorvi::app
