/*
 * Runs the settings store against real files in a temporary folder and checks what reaches memory,
 * what reaches the disk and what the typed readers make of it. The table tests write raw JSON
 * first and then construct the store, because loading, and setting a corrupt file aside, happens
 * during construction. A change is visible in memory at once; the tests look for it in the file
 * after a flush or once the store has been destroyed. Stores on one path, in one process or
 * several, must merge their keys instead of overwriting each other's.
 */
#include "app/services/AppSettings.hpp"
#include "app/services/SettingsStore.hpp"

#include "tests/app/services/support/TempDir.hpp"
#include "tests/net/support/LineProcess.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace quorvi::app {
namespace {

using testing::TempDir;
using testing::readFile;
using testing::writeFile;

// The order of the members matters: the logger's path is built from dir, so dir has to be
// initialised first, and it outlives the logger on destruction. Tests that write the raw settings
// file create its config folder themselves.
class SettingsStoreTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir / "config/settings.json"; }
    TempDir dir;
    QuorviLogger logger{dir / "logs/quorvi.log"};
};

TEST_F(SettingsStoreTest, EveryTypeSurvivesARestartWithMode0600) {
    {
        // The inner scope stands for one run of the application. There is no flush, so the values
        // must be on disk by the time the destructor has finished.
        SettingsStore store(file(), logger);
        store.set("b", true);
        // Too large for 32 bits, so a narrowing anywhere on the way to the file and back would
        // show.
        store.set("i", std::int64_t{-9'000'000'000});
        store.set("d", 215.5);
        store.set("s", std::string("Grüße \"quoted\" \n line"));
        store.set("gone", std::string("x"));
        // Set and removed within the same run, so the key must be missing from the file as well as
        // from memory.
        store.remove("gone");
    }
    SettingsStore reopened(file(), logger);
    EXPECT_EQ(reopened.boolValue("b"), true);
    EXPECT_EQ(reopened.intValue("i"), -9'000'000'000);
    EXPECT_EQ(reopened.doubleValue("d"), 215.5);
    EXPECT_EQ(reopened.stringValue("s"), "Grüße \"quoted\" \n line");
    EXPECT_FALSE(reopened.contains("gone"));
    // Each type reads only as itself (an integer also as a double).
    EXPECT_EQ(reopened.boolValue("s"), std::nullopt);
    EXPECT_EQ(reopened.intValue("b"), std::nullopt);
    EXPECT_EQ(reopened.stringValue("i"), std::nullopt);
    EXPECT_EQ(reopened.doubleValue("i"), -9e9);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask strips the file type bits from st_mode; what remains must be read and write for the
    // owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsStoreTest, SetChangesMemoryAtOnce) {
    SettingsStore store(file(), logger);
    store.set(settings_key::kTargetFPS, std::int64_t{60});
    EXPECT_EQ(store.intValue(settings_key::kTargetFPS), 60);
    // Needed before the file is read: set is checked for its effect on memory, and here the store
    // is still open, so no destructor has written yet.
    store.flush();
    EXPECT_EQ(nlohmann::json::parse(readFile(file()))[settings_key::kTargetFPS], 60);
}

// `what` also becomes the suffix of the test's name, so GoogleTest requires it to be unique and
// made of letters and digits. `holds` gets the settings read from `stored` and returns whether
// they are as expected.
struct ReadCase {
    std::string what;
    std::string stored;  // the file's JSON
    std::function<bool(const AppSettings&)> holds;
};

class SettingsTableTest : public SettingsStoreTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsTableTest, ReadsByTheTablesRules) {
    // The folder and the file must exist before the store is constructed, since that is when the
    // stored text is loaded.
    std::filesystem::create_directories(file().parent_path());
    writeFile(file(), GetParam().stored);
    SettingsStore store(file(), logger);
    EXPECT_TRUE(GetParam().holds(readAppSettings(store))) << GetParam().stored;
}

// A value of the wrong type or out of range gives the default, not an error. A frame rate of 50
// becomes 45 while 30 and the text "60" are kept, and quality 9 or -1 becomes 0. Plain booleans
// are strict: the text "false" leaves silentClickMode at its default, true. The two RuleP settings
// are looser and take "YES" and 1 as true.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsTableTest,
    ::testing::Values(
        ReadCase{"Defaults", "{}",
                 [](const AppSettings& s) {
                     // The later cases lean on these defaults: a rejected value can be noticed
                     // only where it differs from the one listed here.
                     return s.silentClickMode && s.hoverCursorSync && s.preventDisplaySleep && s.dynamicResolutionBoost &&
                            s.targetFPS == 45 && s.remoteAudioEnabled && s.muteHostAudioDuringRemote &&
                            s.captureScheme == CaptureScheme::mainScreen && !s.suppressAntiFraudWarning &&
                            !s.autoStartHostOnLaunch && s.defaultQualityMode == 0 && !s.showDebugHUD &&
                            s.quickConnectTarget.empty() && s.clipboardSyncEnabled && s.notificationSyncEnabled;
                 }},
        ReadCase{"BooleanStoredAsTextReadsAsDefault",
                 R"({"quorvi.client.showDebugHUD": "true", "quorvi.host.silentClickMode": "false"})",
                 [](const AppSettings& s) { return !s.showDebugHUD && s.silentClickMode; }},
        ReadCase{"BooleanStoredAsNumberReadsAsDefault", R"({"quorvi.client.showDebugHUD": 1})",
                 [](const AppSettings& s) { return !s.showDebugHUD; }},
        ReadCase{"BooleanFalseReadsFalse", R"({"quorvi.host.silentClickMode": false, "quorvi.shared.clipboardSync": false})",
                 [](const AppSettings& s) { return !s.silentClickMode && !s.clipboardSyncEnabled; }},
        ReadCase{"FrameRate50Gives45", R"({"quorvi.host.targetFPS": 50})", [](const AppSettings& s) { return s.targetFPS == 45; }},
        ReadCase{"FrameRate30Kept", R"({"quorvi.host.targetFPS": 30})", [](const AppSettings& s) { return s.targetFPS == 30; }},
        ReadCase{"FrameRateAsText60Kept", R"({"quorvi.host.targetFPS": "60"})", [](const AppSettings& s) { return s.targetFPS == 60; }},
        ReadCase{"VirtualScheme", R"({"quorvi.host.captureScheme": "virtual"})",
                 [](const AppSettings& s) { return s.captureScheme == CaptureScheme::virtualDisplay; }},
        ReadCase{"CapitalisedSchemeIsMain", R"({"quorvi.host.captureScheme": "Virtual"})",
                 [](const AppSettings& s) { return s.captureScheme == CaptureScheme::mainScreen; }},
        ReadCase{"Quality3Kept", R"({"quorvi.client.defaultQualityMode": 3})",
                 [](const AppSettings& s) { return s.defaultQualityMode == 3; }},
        ReadCase{"Quality9IsAuto", R"({"quorvi.client.defaultQualityMode": 9})",
                 [](const AppSettings& s) { return s.defaultQualityMode == 0; }},
        ReadCase{"QualityNegativeIsAuto", R"({"quorvi.client.defaultQualityMode": -1})",
                 [](const AppSettings& s) { return s.defaultQualityMode == 0; }},
        ReadCase{"RulePTakesPlainBooleans",
                 R"({"quorvi.host.suppressAntiFraudWarning": "YES", "quorvi.host.autoStartOnLaunch": 1})",
                 [](const AppSettings& s) { return s.suppressAntiFraudWarning && s.autoStartHostOnLaunch; }},
        ReadCase{"RulePFalseForOtherText", R"({"quorvi.host.suppressAntiFraudWarning": "no", "quorvi.host.autoStartOnLaunch": 0})",
                 [](const AppSettings& s) { return !s.suppressAntiFraudWarning && !s.autoStartHostOnLaunch; }},
        ReadCase{"QuickConnectTarget", R"({"quorvi.client.lastHostIP": "123456789"})",
                 [](const AppSettings& s) { return s.quickConnectTarget == "123456789"; }}),
    [](const auto& info) { return info.param.what; });

TEST_F(SettingsStoreTest, LanguageChoiceIsOneOfTheElevenElseSystem) {
    SettingsStore store(file(), logger);
    EXPECT_EQ(readAppLanguage(store), "system");
    for (const char* raw : {"zh-Hans", "pt-BR", "ru", "system"}) {
        writeAppLanguage(store, raw);
        EXPECT_EQ(readAppLanguage(store), raw);
    }
    // Matching is exact, so a different case does not count. The values go in through set, not
    // writeAppLanguage, so the check falls on the reader.
    for (const char* raw : {"DE", "pt-br", "", "klingon"}) {
        store.set(settings_key::kAppLanguage, std::string(raw));
        EXPECT_EQ(readAppLanguage(store), "system") << raw;
    }
    // A number under the language key is treated like an unknown language.
    store.set(settings_key::kAppLanguage, std::int64_t{5});
    EXPECT_EQ(readAppLanguage(store), "system");
}

// {"x":[[...]]} with `arrays` arrays: `arrays` + 1 levels.
std::string nested(std::size_t arrays) {
    return R"({"x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

// A JSON object of exactly `bytes` bytes.
std::string objectOfSize(std::size_t bytes) {
    // The head takes 8 bytes and the tail 2, so 1 MiB needs 1,048,566 letters between them.
    // `bytes` must be at least 10, or the unsigned subtraction wraps to a huge length.
    const std::string head = R"({"pad":")", tail = R"("})";
    return head + std::string(bytes - head.size() - tail.size(), 'a') + tail;
}

struct CorruptCase {
    std::string what;
    std::string stored;
    // GoogleTest finds this through the argument's type and prints the case's name, not the stored
    // text, which can exceed 1 MiB.
    friend void PrintTo(const CorruptCase& c, std::ostream* out) { *out << c.what; }
};

class CorruptSettingsTest : public SettingsStoreTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptSettingsTest, GoesAsideWithOneWarningAndDefaultsApply) {
    const std::string& corrupt = GetParam().stored;
    std::filesystem::create_directories(file().parent_path());
    writeFile(file(), corrupt);
    // Lists the folder afresh on each call, so the same lambda serves before and after the store
    // writes.
    const auto aside = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
            if (entry.path().filename().string().starts_with("settings.json.corrupt-")) found.push_back(entry.path());
        }
        return found;
    };
    {
        // Construction alone must move the bad file away. The checks that follow run before any
        // set, so they see the effect of loading and nothing else.
        SettingsStore store(file(), logger);
        // Before anything is written back.
        ASSERT_EQ(aside().size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(file()));
        EXPECT_FALSE(store.contains("x"));
        EXPECT_FALSE(store.contains("pad"));
        EXPECT_EQ(readAppSettings(store).targetFPS, 45);
        // Written when the scope ends, which creates a new settings.json next to the file set
        // aside.
        store.set(settings_key::kTargetFPS, std::int64_t{30});
    }
    const auto warnings = logger.recentEntries(QuorviLogLevel::warn, 10);
    // The limit of 10 leaves room for a second warning to show, so a size of one means a single
    // report, even though the store went on to write.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].formatted.find("settings.json.corrupt-"), std::string::npos) << warnings[0].formatted;
    ASSERT_EQ(aside().size(), 1u);
    // The damaged content must survive byte for byte under its new name.
    EXPECT_EQ(readFile(aside()[0]), corrupt);
    // Only what this run set is written.
    EXPECT_EQ(nlohmann::json::parse(readFile(file())), (nlohmann::json{{settings_key::kTargetFPS, 30}}));
}

// Several cases sit just past a bound: nested(8) has nine levels, one too many, and the last text
// is one byte over 1 MiB. "[1, 2]" is valid JSON but not an object. The very deep texts would use
// up the stack of a parser that recursed without a limit.
INSTANTIATE_TEST_SUITE_P(
    Table, CorruptSettingsTest,
    ::testing::Values(CorruptCase{"NotJson", "{not json"}, CorruptCase{"AnArray", "[1, 2]"},
                      CorruptCase{"NotUtf8", "\xff\xfe{}"}, CorruptCase{"NineLevels", nested(8)},
                      CorruptCase{"Deep20000", nested(20'000)}, CorruptCase{"Deep100000", nested(100'000)},
                      CorruptCase{"LargerThan1MiB", objectOfSize((1u << 20) + 1)}),
    [](const auto& info) { return info.param.what; });

// At the bounds (8 levels, 1 MiB) the file is read and written back as it was.
TEST_F(SettingsStoreTest, AtTheBoundsTheFileIsKept) {
    std::filesystem::create_directories(file().parent_path());
    // nested(7) is eight levels deep: the object plus seven arrays. The second text is exactly
    // 1,048,576 bytes.
    for (const std::string& stored : {nested(7), objectOfSize(1u << 20)}) {
        writeFile(file(), stored);
        {
            SettingsStore store(file(), logger);
            // Each text holds one of the two keys, so either one proves that the content was
            // loaded.
            EXPECT_TRUE(store.contains("x") || store.contains("pad"));
            store.set(settings_key::kTargetFPS, std::int64_t{30});
        }
        auto written = nlohmann::json::parse(readFile(file()));
        EXPECT_EQ(written[settings_key::kTargetFPS], 30);
        // Taking out the one key added here leaves what should equal the original. Comparing
        // parsed values ignores differences in layout.
        written.erase(settings_key::kTargetFPS);
        EXPECT_EQ(written, nlohmann::json::parse(stored));
    }
    // The logger is shared by both rounds, so this covers the two files together.
    EXPECT_TRUE(logger.recentEntries(QuorviLogLevel::warn, 10).empty());
}

// The application and a proxy process write different keys at the same time: both survive.
TEST_F(SettingsStoreTest, TwoProcessesWritingDifferentKeysBothSurvive) {
    constexpr int kKeys = 40;
    std::vector<std::unique_ptr<nettest::LineProcess>> peers;
    for (const char* prefix : {"app", "proxy"}) {
        peers.push_back(std::make_unique<nettest::LineProcess>(std::vector<std::string>{
            QUORVI_SERVICES_PEER, "settings", file().string(), prefix, std::to_string(kKeys)}));
    }
    // Both processes are started before either is told to go, so that their writes overlap instead
    // of running one after the other.
    for (auto& p : peers) p->write_line("go");
    for (auto& p : peers) ASSERT_EQ(p->wait_exit(std::chrono::seconds(60)), 0);
    // Opened after both peers have exited, so it loads the final file. It must hold 80 keys, app.0
    // to app.39 and proxy.0 to proxy.39, each with its own number as value.
    SettingsStore store(file(), logger);
    for (const char* prefix : {"app", "proxy"}) {
        for (int i = 0; i < kKeys; ++i) {
            EXPECT_EQ(store.intValue(std::string(prefix) + "." + std::to_string(i)), i) << prefix << " " << i;
        }
    }
}

// A change made by another process reaches this one's memory at its next write.
TEST_F(SettingsStoreTest, OtherProcessesKeysJoinMemoryAtTheNextWrite) {
    SettingsStore app(file(), logger);
    // Opened before the language is written, so this store cannot have loaded "de" at
    // construction; it has to pick it up at its own flush.
    SettingsStore proxy(file(), logger);
    app.set(settings_key::kAppLanguage, std::string("de"));
    app.flush();
    proxy.set("quorvi.proxyTitlebarDetached", true);
    proxy.flush();
    EXPECT_EQ(readAppLanguage(proxy), "de");
    EXPECT_EQ(proxy.boolValue("quorvi.proxyTitlebarDetached"), true);
}

}  // namespace
}  // namespace quorvi::app
