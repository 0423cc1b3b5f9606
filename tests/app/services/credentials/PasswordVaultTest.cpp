#include "app/shell/PasswordVault.hpp"

#include "tests/app/services/support/TempDir.hpp"

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

using platform::CredentialFound;
using platform::CredentialNotFound;
using platform::CredentialRead;
using platform::CredentialUnavailable;

// A credential store whose answers the test sets; records what was stored.
class ScriptedStore final : public platform::CredentialStore {
public:
    CredentialRead read(const std::string&) override { return answer; }
    bool store(const std::string& account, const std::string& secret) override {
        stored.push_back(account + "=" + secret);
        return accepts;
    }
    CredentialRead answer = CredentialNotFound{};
    bool accepts = true;
    std::vector<std::string> stored;
};

std::string describe(const CredentialRead& r) {
    if (const auto* f = std::get_if<CredentialFound>(&r)) return "found " + f->secret;
    return std::holds_alternative<CredentialNotFound>(r) ? "notFound" : "unavailable";
}

struct LoadCase {
    std::string what;
    CredentialRead answer;
    bool legacy;
    bool accepts;
    std::string result;
    bool legacyStays;
    std::vector<std::string> stored;
    std::size_t warnings;
};

class PasswordVaultLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PasswordVaultLoadTest, ActsOnNotFoundOnly) {
    const LoadCase& c = GetParam();
    testing::TempDir dir;
    QuorviLogger logger(dir / "quorvi.log");
    SettingsStore settings(dir / "settings.json", logger);
    if (c.legacy) settings.set("quorvi.host.savedPIN", std::string("legacy-pin"));
    ScriptedStore store;
    store.answer = c.answer;
    store.accepts = c.accepts;
    PasswordVault vault(store, logger);
    EXPECT_EQ(describe(vault.load(PasswordVault::kHostPinAccount, "quorvi.host.savedPIN", settings)), c.result);
    EXPECT_EQ(settings.contains("quorvi.host.savedPIN"), c.legacyStays);
    EXPECT_EQ(store.stored, c.stored);
    EXPECT_EQ(logger.recentEntries(QuorviLogLevel::warn, 10).size(), c.warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PasswordVaultLoadTest,
    ::testing::Values(
        LoadCase{"StoredItemWinsAndTheLegacyCopyGoes", CredentialFound{"kept"}, true, true, "found kept", false, {}, 0},
        LoadCase{"StoredItemWithoutLegacy", CredentialFound{"kept"}, false, true, "found kept", false, {}, 0},
        LoadCase{"LegacyMigratesThenGoes", CredentialNotFound{}, true, true, "found legacy-pin", false,
                 {"host-pin=legacy-pin"}, 0},
        LoadCase{"LegacyStaysWhenTheStoreRefuses", CredentialNotFound{}, true, false, "found legacy-pin", true,
                 {"host-pin=legacy-pin"}, 1},
        LoadCase{"NeitherIsNotFound", CredentialNotFound{}, false, true, "notFound", false, {}, 0},
        LoadCase{"UnavailableStoreLeavesTheLegacyKeyAndStoresNothing", CredentialUnavailable{}, true, true,
                 "found legacy-pin", true, {}, 1},
        LoadCase{"UnavailableWithoutLegacyIsUnavailable", CredentialUnavailable{}, false, true, "unavailable", false, {}, 1}),
    [](const auto& info) { return info.param.what; });

TEST(PasswordVaultTest, RefusedStoreKeepsTheSecretInMemoryWithOneWarning) {
    testing::TempDir dir;
    QuorviLogger logger(dir / "quorvi.log");
    ScriptedStore store;
    store.accepts = false;
    store.answer = CredentialUnavailable{};
    PasswordVault vault(store, logger);
    vault.store("quick-connect-password", "typed");
    vault.store("host-pin", "123456");
    EXPECT_EQ(describe(vault.read("quick-connect-password")), "found typed");
    EXPECT_EQ(describe(vault.read("host-pin")), "found 123456");
    EXPECT_EQ(describe(vault.read("device:x")), "unavailable");
    EXPECT_EQ(logger.recentEntries(QuorviLogLevel::warn, 10).size(), 1u);
    // Once the store takes a new value, the store's answer counts again.
    store.accepts = true;
    store.answer = CredentialFound{"fresh"};
    vault.store("host-pin", "fresh");
    EXPECT_EQ(describe(vault.read("host-pin")), "found fresh");
    logger.flush();
    EXPECT_EQ(testing::readFile(dir / "quorvi.log").find("123456"), std::string::npos);
}

}  // namespace
}  // namespace quorvi::app
