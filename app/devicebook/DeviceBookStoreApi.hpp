// What the central store asks of the device book.
#pragma once

#include "app/bridge/models/AppListModels.hpp"
#include "app/bridge/models/IdentityModels.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

// The fields of a saved device the store reads.
struct SavedDeviceMatch {
    std::string id;
    std::string savedPassword;
};

// A saved device as the store reads it (the book's `ManagedRemoteDevice`).
struct ManagedRemoteDevice {
    std::string id{};
    std::string alias{};
    std::string target{};
    std::string savedPassword{};
    std::string remoteDeviceID{};
    std::string deviceCode{};
    std::uint16_t port = 39481;
    std::string groupTag{};
    bool isFavorite = false;
    std::string notes{};
    // When the device was last connected, milliseconds since 1970.
    std::uint64_t lastConnectedMs = 0;

    bool operator==(const ManagedRemoteDevice&) const = default;
};

// What `addOrUpdateDevice` writes: a new device without an id, else the device of that id.
struct ManagedDeviceUpdate {
    std::optional<std::string> id{};
    std::string alias{};
    std::string target{};
    std::uint16_t port = 39481;
    std::string savedPassword{};
    std::string groupTag{};
    bool isFavorite = false;
    std::string notes{};
};

// What a session's connection tells the book.
struct ConnectedHostRecord {
    std::string existingID{};
    std::string remoteName{};
    std::string remoteDeviceID{};
    std::string target{};
    std::uint16_t port = 0;
    // Kept as the device's saved password when not empty.
    std::string passwordUsed{};
};

// A saved device's online state; raw values "lan", "wan", "offline".
enum class DeviceOnlineState { lanOnline, wanOnline, offline };

constexpr std::string_view deviceOnlineStateRaw(DeviceOnlineState state) {
    switch (state) {
        case DeviceOnlineState::lanOnline: return "lan";
        case DeviceOnlineState::wanOnline: return "wan";
        case DeviceOnlineState::offline: return "offline";
    }
    return "offline";
}

// What changed in the book: its devices (any field, or their order), or the presence map.
enum class DeviceBookChange { devices, presence };
using DeviceBookObserver = std::function<void(DeviceBookChange)>;

// The observers of one book, each kept while the token `add` gave for it lives. Notifying calls
// the observers registered at that moment, in the order they came; one may drop its own token or
// another's while it runs.
class DeviceBookObservers {
public:
    [[nodiscard]] std::shared_ptr<void> add(DeviceBookObserver observer) {
        const std::uint64_t id = next_++;
        table_->emplace(id, std::make_shared<DeviceBookObserver>(std::move(observer)));
        std::weak_ptr<Table> table = table_;
        return std::shared_ptr<void>(nullptr, [table, id](void*) {
            if (auto held = table.lock()) held->erase(id);
        });
    }
    void notify(DeviceBookChange change) const {
        std::vector<std::pair<std::uint64_t, std::shared_ptr<DeviceBookObserver>>> now(table_->begin(), table_->end());
        for (const auto& [id, observer] : now)
            if (table_->contains(id)) (*observer)(change);
    }

private:
    using Table = std::map<std::uint64_t, std::shared_ptr<DeviceBookObserver>>;
    std::shared_ptr<Table> table_ = std::make_shared<Table>();
    std::uint64_t next_ = 0;
};

class DeviceBookStoreApi {
public:
    virtual ~DeviceBookStoreApi() = default;
    // The first saved device whose sanitized target equals the target's, or whose device code is
    // the target's nine-digit code; none for an empty target.
    virtual std::optional<SavedDeviceMatch> findMatchingDevice(const std::string& target) = 0;
    // The saved devices in the book's order.
    virtual std::vector<ManagedRemoteDevice> devices() const = 0;
    // Device id to online state; a device without an entry has not been probed.
    virtual std::map<std::string, DeviceOnlineState> presenceByID() const = 0;
    // Adds or updates saved devices for the trusted peers.
    virtual void syncFromTrustedPeers(const std::vector<TrustedPeerModel>& peers) = 0;
    // Writes the device (a new one gets an id) and returns it as stored.
    virtual ManagedRemoteDevice addOrUpdateDevice(const ManagedDeviceUpdate& update) = 0;
    // Notes a connection of the device (its remote identity, the time, a password that worked)
    // and returns the device as stored.
    virtual ManagedRemoteDevice recordConnectedHost(const ConnectedHostRecord& record) = 0;
    // Forgets the device; an unknown id changes nothing.
    virtual void removeDevice(const std::string& id) = 0;
    // Sets each device's online state from one batch online probe.
    virtual void applyProbeResults(const std::vector<DeviceProbeResultModel>& results) = 0;
    // Flips the favourite mark of the device of that id and writes the book; an unknown id
    // changes and writes nothing.
    virtual void toggleFavorite(const std::string& id) = 0;
    // Calls `observer` on the main thread after each change of `devices()` or `presenceByID()`,
    // for as long as the returned token is kept.
    [[nodiscard]] virtual std::shared_ptr<void> observe(DeviceBookObserver observer) = 0;
};

}  // namespace quorvi::app
