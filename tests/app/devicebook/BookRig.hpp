// A device book over real files in a folder of the test's own, the in-memory credential store, a
// manual wall clock and numbered ids; `reopen()` builds the book afresh over the same files, as
// the next start of the application does.
#pragma once

#include "app/devicebook/DeviceBookStore.hpp"
#include "app/l10n/L10nLockStore.hpp"
#include "app/platform/fake/FakeCredentialStore.hpp"
#include "app/services/PasswordVault.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/services/SettingsStore.hpp"

#include "tests/app/services/support/TempDir.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace quorvi::app::testing {

// Sets up a device book whose surroundings a test controls, from the clock to the credential
// store. A test may seed files or change the fake store's mode, then calls reopen(), which
// rebuilds settings, vault and book in that order and hands back the book. The logger, clock, fake
// store and id counter live as long as the rig, so stored secrets, logged warnings and id numbers
// carry on from one start to the next. The three rebuilt objects are null until reopen() has run,
// and mirror() needs the settings.
class ManualWallClock final : public WallClock {
public:
    WallTime now() const override { return time; }
    void setMs(std::int64_t ms) { time = WallTime(std::chrono::milliseconds(ms)); }
    WallTime time = WallTime(std::chrono::milliseconds(1'700'000'000'000));
};

struct BookRig {
    // The selection is shared by the whole process. previousLanguage is a member initialiser, so
    // it has already taken the old value when this body runs, and the destructor can put it back.
    BookRig() { L10nLockStore::shared().setSelection(AppLanguage::en); }
    ~BookRig() { L10nLockStore::shared().setSelection(previousLanguage); }

    std::filesystem::path file() const { return dir / "data/quorvi/device_book.json"; }
    std::filesystem::path settingsFile() const { return dir / "config/quorvi/settings.json"; }

    DeviceBookStore& reopen() {
        // The book was given the vault and the settings, so it goes before them. The flush comes
        // before the settings are dropped, so that the new SettingsStore finds the latest mirror
        // in its file. On the first call the pointers are null and nothing is flushed.
        book.reset();
        vault.reset();
        if (settings) settings->flush();
        settings.reset();
        settings = std::make_unique<SettingsStore>(settingsFile(), logger);
        vault = std::make_unique<PasswordVault>(credentials, logger);
        // makeID captures this rig, so the rig must stay where it is while the book lives. The
        // counter rises before use: the first id is "id-1", and a reopen does not start it again.
        book = std::make_unique<DeviceBookStore>(DeviceBookStoreServices{
            .file = file(),
            .settings = *settings,
            .passwords = *vault,
            .logger = logger,
            .clock = clock,
            .makeID = [this] { return "id-" + std::to_string(++madeIDs); },
        });
        return *book;
    }

    // The file's records, parsed.
    nlohmann::json fileRecords() const { return nlohmann::json::parse(readFile(file())); }
    std::string mirror() const { return settings->stringValue(DeviceBookStore::kMirrorKey).value_or(""); }

    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const QuorviLogEntry& entry : logger.recentEntries(QuorviLogLevel::warn, QuorviLogger::kMaxMemoryEntries))
            out.push_back(entry.formatted);
        return out;
    }

    // Credential calls made since the last look.
    std::vector<std::string> newCredentialCalls() {
        // seenCalls is an index into the store's full call list: with 3 calls seen and 5 made, the
        // last 2 come back.
        const std::vector<std::string> all = credentials.calls();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seenCalls), all.end());
        seenCalls = all.size();
        return fresh;
    }

    AppLanguage previousLanguage = L10nLockStore::shared().selection();
    // The logger's path is built from dir, so dir is declared first. Destruction runs the other
    // way: the book, vault and settings go before the logger and the folder.
    TempDir dir;
    QuorviLogger logger{dir / "state/quorvi.log"};
    ManualWallClock clock;
    platform::FakeCredentialStore credentials;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<PasswordVault> vault;
    std::unique_ptr<DeviceBookStore> book;
    int madeIDs = 0;
    std::size_t seenCalls = 0;
};

// One record as the file holds it, with every key.
inline nlohmann::json recordJson(const std::string& id, const std::string& alias, const std::string& target) {
    // The values have the types a good record needs; tests spoil one by erasing or replacing a
    // single key.
    return {{"id", id},         {"alias", alias},   {"target", target},        {"port", 39481},
            {"savedPassword", ""}, {"groupTag", "常用"}, {"isFavorite", false}, {"remoteDeviceID", ""},
            {"deviceCode", ""},  {"notes", ""},      {"lastConnectedMs", 1000}};
}

}  // namespace quorvi::app::testing
