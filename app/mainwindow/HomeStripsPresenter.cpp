/*
 * Turns one snapshot of peers, sessions, devices and presence into the texts and flags the strips
 * draw, using no widgets and keeping nothing between calls. present() fills the LAN strip on its
 * own, then chooses between the dock and the frequent devices, with sessions winning.
 * canDialPeer() settles whether a LAN card's button is enabled.
 */
#include "app/mainwindow/HomeStripsPresenter.hpp"

#include "app/devicebook/DeviceBookStore.hpp"
#include "app/l10n/L10n.hpp"

#include <algorithm>

namespace quorvi::app {
namespace {

std::string stripText(std::string_view key) { return std::string(L10n::t(key)); }

// Keeps ASCII digits only, so "123 456-789" and "123456789" both come out as nine digits.
std::string peerCodeDigits(std::string_view value) {
    std::string digits;
    std::copy_if(value.begin(), value.end(), std::back_inserter(digits), [](char c) { return c >= '0' && c <= '9'; });
    return digits;
}

// An empty value counts as blank, since all_of is true when there are no characters.
bool isBlankText(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

bool canDialPeer(const DiscoveredPeer& peer) {
    // Another digit count is not a refusal: a code with eight digits falls through to the endpoint
    // id and then the address.
    if (peer.device_code && peerCodeDigits(*peer.device_code).size() == 9) return true;
    if (peer.endpoint_id && !isBlankText(*peer.endpoint_id)) return true;
    return peer.preferredIP().has_value();
}

HomeStripsModel present(const HomeStripsInputs& in) {
    HomeStripsModel model;
    if (!in.discoveredPeers.empty()) {
        LanStripModel lan{.title = stripText("home.lan_devices"), .cards = {}};
        lan.cards.reserve(in.discoveredPeers.size());
        // The index is the peer's position in this input, so it has meaning only against a list in
        // the same order.
        for (std::size_t i = 0; i < in.discoveredPeers.size(); ++i) {
            const DiscoveredPeer& peer = in.discoveredPeers[i];
            lan.cards.push_back(LanPeerCard{
                .peerIndex = i,
                .name = peer.device_name,
                .address = peer.preferredIP().value_or("\u2014"),
                .connect = stripText("btn.connect"),
                .connectEnabled = canDialPeer(peer),
            });
        }
        model.lan = std::move(lan);
    }
    if (!in.connectedSessions.empty()) {
        ActiveDockModel dock{.title = L10n::f("home.active_sessions", in.connectedSessions.size()),
                             .manageAll = stripText("home.manage_all_windows"),
                             .sessionIDs = {}};
        for (const SessionSnapshot& session : in.connectedSessions) dock.sessionIDs.push_back(session.id);
        model.dock = std::move(dock);
        // Leaving here keeps the frequent strip absent even when the book has devices.
        return model;
    }
    if (!in.devices.empty()) {
        FrequentStripModel frequent{.title = stripText("home.favorite_devices"),
                                    .manageAll = L10n::f("home.manage_all_count", in.devices.size()),
                                    .cards = {}};
        // With ten devices six cards are made, while the link's text above still counts ten.
        const std::size_t shown = std::min(kFrequentDeviceCards, in.devices.size());
        for (std::size_t i = 0; i < shown; ++i) {
            const ManagedRemoteDevice& device = in.devices[i];
            const auto presence = in.presenceByID.find(device.id);
            // A device with no presence entry counts as offline; a reported state other than
            // offline gives the green dot.
            const bool online = presence != in.presenceByID.end() && presence->second != DeviceOnlineState::offline;
            frequent.cards.push_back(FrequentDeviceCard{
                .deviceID = device.id,
                .alias = device.alias,
                .target = formattedTarget(device),
                .dot = online ? "green" : "grey",
                .connect = stripText("home.quick_connect"),
                .desktop = stripText("home.desktop_short"),
            });
        }
        model.frequent = std::move(frequent);
    }
    return model;
}

}  // namespace quorvi::app
