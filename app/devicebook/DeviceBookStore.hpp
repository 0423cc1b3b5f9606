// The device book: the saved remote hosts, kept sorted (favourites, then the most recently
// connected, then alias), written to $XDG_DATA_HOME/quorvi/device_book.json (atomically, 0600)
// with the same bytes under the setting "quorvi.deviceBook.v1", and their online state from the
// batch probe. Passwords never reach the file or the setting: each one is a credential item of
// account "device:<id>" (through PasswordVault).
//
// Loading decodes the records one by one: a bad one is skipped with a warning naming its place,
// and a file that did not load whole is moved aside as "device_book.json.corrupt-<time>" before
// the book is first written. A password is known (read, or set by the user) or unknown (its item
// could not be read): only a known empty one removes an item, so a keyring that was locked at
// start keeps every item and gives them back at the next start.
//
// Main thread only.
#pragma once

#include "app/devicebook/DeviceBookStoreApi.hpp"
#include "app/services/PasswordVault.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/services/SettingsStore.hpp"
#include "app/support/Clock.hpp"

#include <QObject>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

// The nine numeric characters (any script's digits) of a text made only of numeric characters,
// blanks and "-" once trimmed; else empty.
std::string extractNineDigitCode(std::string_view text);

// How a saved device's target is shown: a code in groups of three, a connection string as "Direct
// Link", an address with its port unless that is the default one.
std::string formattedTarget(const ManagedRemoteDevice& device);

struct DeviceBookStoreServices {
    std::filesystem::path file;
    SettingsStore& settings;
    PasswordVault& passwords;
    QuorviLogger& logger;
    const WallClock& clock;
    std::function<std::string()> makeID;
};

class DeviceBookStore final : public QObject, public DeviceBookStoreApi {
public:
    static constexpr const char* kMirrorKey = "quorvi.deviceBook.v1";
    static constexpr const char* kDefaultGroupTag = "常用";
    static constexpr std::uint16_t kDefaultPort = 39481;

    // <dataHome>/quorvi/device_book.json
    static std::filesystem::path defaultFile();
    // The credential account of a device's password.
    static std::string passwordAccount(const std::string& id) { return "device:" + id; }

    // Loads the book (the file, else the mirror).
    explicit DeviceBookStore(DeviceBookStoreServices services, QObject* parent = nullptr);

    std::optional<SavedDeviceMatch> findMatchingDevice(const std::string& target) override;
    std::vector<ManagedRemoteDevice> devices() const override { return devices_; }
    std::map<std::string, DeviceOnlineState> presenceByID() const override { return presence_; }
    void syncFromTrustedPeers(const std::vector<TrustedPeerModel>& peers) override;
    ManagedRemoteDevice addOrUpdateDevice(const ManagedDeviceUpdate& update) override;
    ManagedRemoteDevice recordConnectedHost(const ConnectedHostRecord& record) override;
    void removeDevice(const std::string& id) override;
    void applyProbeResults(const std::vector<DeviceProbeResultModel>& results) override;
    void toggleFavorite(const std::string& id) override;
    std::shared_ptr<void> observe(DeviceBookObserver observer) override { return observers_.add(std::move(observer)); }

    // The book's order of `devices` (stable): favourites first, then larger lastConnectedMs, then
    // alias by the interface language's collation (case-sensitive, not numeric).
    static void sortDevices(std::vector<ManagedRemoteDevice>& devices);

    // The book as written to the file: a compact array, every "savedPassword" empty.
    static std::string encode(const std::vector<ManagedRemoteDevice>& devices);

private:
    struct Decoded {
        std::vector<ManagedRemoteDevice> devices;
        // Every element decoded.
        bool whole = false;
    };
    // The records of a JSON array, each decoded on its own; nothing when the text is no array.
    std::optional<Decoded> decode(std::string_view text, std::string_view source);
    void load();
    void persist();
    void assertMainThread() const;
    void changedDevices();
    std::uint64_t nowMs() const;
    // The index of the first device satisfying `match`, if any.
    template <typename Match>
    std::optional<std::size_t> firstWhere(Match match) const;
    // The index of the first device whose sanitized target is `target` or whose code is `code`.
    std::optional<std::size_t> findByTarget(const std::string& target, const std::string& code) const;
    // The device's password was given by the user or a connection: its item follows it.
    void passwordKnown(const std::string& id) { unknownPasswords_.erase(id); }

    DeviceBookStoreServices services_;
    std::vector<ManagedRemoteDevice> devices_;
    // Each device's target as sanitized, in the order of devices_.
    std::vector<std::string> sanitizedTargets_;
    std::map<std::string, DeviceOnlineState> presence_;
    // What the credential store holds for a device as far as this run knows; nothing when it is
    // not known (the item may or may not exist).
    std::map<std::string, std::optional<std::string>> heldSecrets_;
    // Devices whose item could not be read at load and whose password nobody set since.
    std::set<std::string> unknownPasswords_;
    // A file that did not load whole, to be moved aside before the first write.
    bool fileNeedsSettingAside_ = false;
    DeviceBookObservers observers_;
};

}  // namespace quorvi::app
