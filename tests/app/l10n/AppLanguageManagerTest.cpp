/*
 * Checks how the chosen language moves between the settings file, the manager, the process-wide
 * L10nLockStore that translations read, and observers of selectionChanged. Each test starts with
 * settingsWith(), which prepares the file and opens a store over it, and then builds a manager on
 * that store. Choices made by the user are written back through a queue, so fileAfterWrites()
 * flushes before reading. A language handed in from a parent process takes effect in the same way
 * but leaves the file untouched.
 */
#include "app/l10n/AppLanguageManager.hpp"
#include "app/services/AppSettings.hpp"
#include "app/l10n/L10n.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/services/SettingsStore.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvi::app {
namespace {

using l10ntest::readFile;
using l10ntest::shippedTable;

// The language selection is shared by the whole process, so the constructor remembers it and the
// destructor puts it back. Otherwise a test that ends in Russian would change what later tests
// read.
class AppLanguageManagerTest : public ::testing::Test {
protected:
    AppLanguageManagerTest() : previous_(L10nLockStore::shared().selection()) {}
    ~AppLanguageManagerTest() override { L10nLockStore::shared().setSelection(previous_); }

    // A settings file holding `stored` (nothing: no file), and the store over it.
    SettingsStore& settingsWith(std::optional<std::string> stored) {
        if (stored) {
            std::filesystem::create_directories(folder_.path());
            // The stored value is pasted in without JSON escaping, so it must not contain quotes
            // or backslashes. The second key is an unrelated setting that has to survive when the
            // file is compared before and after.
            const std::string json = "{\"quorvi.shared.appLanguage\": \"" + *stored + "\", \"quorvi.host.targetFPS\": 30}";
            std::FILE* file = std::fopen(settingsFile().c_str(), "w");
            std::fputs(json.c_str(), file);
            std::fclose(file);
        } else {
            std::filesystem::remove(settingsFile());
        }
        // emplace() destroys the previous store, so a reference from an earlier call is no longer
        // valid. A manager built on the old store must be gone by then, as it is at the end of
        // each loop pass below.
        settings_.emplace(settingsFile(), logger_);
        return *settings_;
    }
    std::filesystem::path settingsFile() const { return folder_ / "settings.json"; }
    // The file as it is once every queued write is done.
    std::string fileAfterWrites() {
        // Needs an earlier settingsWith(), since the optional is empty until then.
        settings_->flush();
        return std::filesystem::exists(settingsFile()) ? readFile(settingsFile()) : std::string("<none>");
    }

private:
    AppLanguage previous_;
    test::TempDir folder_;
    // Members are destroyed in reverse order: the store first, then the logger it uses, then the
    // folder that holds both their files.
    QuorviLogger logger_{folder_ / "logs" / "quorvi.log"};
    std::optional<SettingsStore> settings_;
};

TEST_F(AppLanguageManagerTest, TheSavedChoiceIsReadAndAnInvalidOneMeansSystem) {
    // Matching is exact. "fr-FR" and "DE" resemble supported values but count as invalid, just
    // like a missing file.
    const std::vector<std::pair<std::optional<std::string>, AppLanguage>> cases{
        {"de", AppLanguage::de}, {"pt-BR", AppLanguage::ptBR}, {"fr-FR", AppLanguage::system},
        {"DE", AppLanguage::system}, {std::nullopt, AppLanguage::system}};
    for (const auto& [stored, expected] : cases) {
        SettingsStore& settings = settingsWith(stored);
        // Building the manager is what publishes the choice. The checks on the shared store and on
        // L10n::current() need no further call.
        const AppLanguageManager manager(settings);
        EXPECT_EQ(manager.selection(), expected) << stored.value_or("<none>");
        EXPECT_EQ(L10nLockStore::shared().selection(), expected);
        EXPECT_EQ(L10n::current(), resolve(expected));
    }
}

TEST_F(AppLanguageManagerTest, SettingTheCurrentChoiceSignalsAndWritesNothing) {
    AppLanguageManager manager(settingsWith("ja"));
    // Taken after the manager is built, so the comparison covers only what setSelection() does.
    const std::string before = fileAfterWrites();
    int signals = 0;
    QObject::connect(&manager, &AppLanguageManager::selectionChanged, [&](AppLanguage) { ++signals; });
    manager.setSelection(AppLanguage::ja);
    EXPECT_EQ(signals, 0);
    EXPECT_EQ(fileAfterWrites(), before);
}

TEST_F(AppLanguageManagerTest, AChangeIsInTheStoreBeforeTheSignalAndIsSaved) {
    AppLanguageManager manager(settingsWith(std::nullopt));
    std::vector<std::string> seenByObserver;
    std::vector<AppLanguage> announced;
    QObject::connect(&manager, &AppLanguageManager::selectionChanged, [&](AppLanguage language) {
        announced.push_back(language);
        // Translates inside the slot, which runs during setSelection(). If the signal came before
        // the store was updated, this would pick up the previous language's text.
        seenByObserver.emplace_back(L10n::t("menu.zoom"));
    });
    manager.setSelection(AppLanguage::de);
    manager.setSelection(AppLanguage::zhHant);
    EXPECT_EQ(announced, (std::vector{AppLanguage::de, AppLanguage::zhHant}));
    EXPECT_EQ(seenByObserver, (std::vector<std::string>{shippedTable("de").at("menu.zoom"), shippedTable("zh-Hant").at("menu.zoom")}));
    EXPECT_EQ(manager.selection(), AppLanguage::zhHant);
    // Two quick changes are queued, and the file must end with the later one.
    const std::string saved = fileAfterWrites();
    EXPECT_NE(saved.find("\"quorvi.shared.appLanguage\": \"zh-Hant\""), std::string::npos) << saved;
    // A new process reads the choice back.
    EXPECT_EQ(readAppLanguage(SettingsStore(settingsFile(), QuorviLogger::shared())), "zh-Hant");
}

TEST_F(AppLanguageManagerTest, AProxyTakesItsParentsChoiceWithoutEverSavingIt) {
    AppLanguageManager manager(settingsWith("en"));
    const std::string before = fileAfterWrites();
    std::vector<AppLanguage> announced;
    QObject::connect(&manager, &AppLanguageManager::selectionChanged,
                     [&](AppLanguage language) { announced.push_back(language); });

    // Unlike setSelection(), this announces even an unchanged language, so the two "ko" calls give
    // two signals. It also turns saving off for this manager, which is why the later change to
    // Russian is announced and shown but not written.
    manager.applyExternalLanguage("ko");
    EXPECT_EQ(L10n::t("menu.zoom"), shippedTable("ko").at("menu.zoom"));
    manager.applyExternalLanguage("ko");  // unchanged: announced again, for a re-render
    manager.applyExternalLanguage("xx");  // invalid: system
    manager.setSelection(AppLanguage::ru);  // later changes in the proxy are not saved either
    EXPECT_EQ(announced, (std::vector{AppLanguage::ko, AppLanguage::ko, AppLanguage::system, AppLanguage::ru}));
    EXPECT_FALSE(manager.persistChanges());
    EXPECT_EQ(L10n::t("menu.zoom"), shippedTable("ru").at("menu.zoom"));
    // The file must still be identical, with "en" in it, after four announcements.
    EXPECT_EQ(fileAfterWrites(), before);
}

}  // namespace
}  // namespace quorvi::app
