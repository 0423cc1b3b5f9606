/*
 * Checks how a password vault shares its work between a credential store, an old settings key and
 * its own memory. The table test runs one `load` per row on a fake store whose mode makes it work,
 * refuse or be unavailable, then compares the answer, the settings key, the store calls and the
 * warnings. The two tests after it switch the mode midway under the same vault, which shows what
 * outlasts a refusal and how many warnings come of it.
 */
#include "app/services/PasswordVault.hpp"

#include "app/platform/fake/FakeCredentialStore.hpp"

#include "tests/app/services/support/TempDir.hpp"

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

using platform::CredentialFound;
using platform::CredentialNotFound;
using platform::CredentialRead;

using platform::FakeCredentialStore;
using Mode = FakeCredentialStore::Mode;

// Turns the outcome into text, so that a failed comparison prints which one came. Whatever is
// neither found nor not found reads as `unavailable`.
std::string describe(const CredentialRead& r) {
    if (const auto* f = std::get_if<CredentialFound>(&r)) return "found " + f->secret;
    return std::holds_alternative<CredentialNotFound>(r) ? "notFound" : "unavailable";
}

struct LoadCase {
    std::string what;
    Mode mode;
    bool itemPresent;  // the store holds "kept" for host-pin
    bool legacy;
    std::string result;
    bool legacyStays;
    std::vector<std::string> stores;  // the store calls made
    std::size_t warnings;
};

class PasswordVaultLoadTest : public ::testing::TestWithParam<LoadCase> {};

// An item is expected at the end if it was there before, or if a store call reached a working
// store. In the refusing row the call is made but no item appears, so the settings key must still
// hold the PIN.
TEST_P(PasswordVaultLoadTest, ActsOnNotFoundOnly) {
    const LoadCase& c = GetParam();
    testing::TempDir dir;
    QuorviLogger logger(dir / "quorvi.log");
    SettingsStore settings(dir / "settings.json", logger);
    if (c.legacy) settings.set("quorvi.host.savedPIN", std::string("legacy-pin"));
    FakeCredentialStore store;
    if (c.itemPresent) store.put("host-pin", "kept");
    store.setMode(c.mode);
    PasswordVault vault(store, logger);
    EXPECT_EQ(describe(vault.load(PasswordVault::kHostPinAccount, "quorvi.host.savedPIN", settings)), c.result);
    EXPECT_EQ(settings.contains("quorvi.host.savedPIN"), c.legacyStays);
    std::vector<std::string> stores;
    for (const std::string& call : store.calls()) {
        if (call.starts_with("store ")) stores.push_back(call);
    }
    EXPECT_EQ(stores, c.stores);
    // Nothing is ever deleted from the store.
    EXPECT_EQ(store.items().contains("host-pin"), c.itemPresent || (c.mode == Mode::working && !c.stores.empty()));
    EXPECT_EQ(logger.recentEntries(QuorviLogLevel::warn, 10).size(), c.warnings);
}

// In the unavailable row with an item, the store holds `kept`, yet the answer is `legacy-pin` and
// no write is tried: a store that can't be read doesn't prove the item absent.
INSTANTIATE_TEST_SUITE_P(
    Table, PasswordVaultLoadTest,
    ::testing::Values(
        LoadCase{"StoredItemWinsAndTheLegacyCopyGoes", Mode::working, true, true, "found kept", false, {}, 0},
        LoadCase{"StoredItemWithoutLegacy", Mode::working, true, false, "found kept", false, {}, 0},
        LoadCase{"LegacyMigratesThenGoes", Mode::working, false, true, "found legacy-pin", false,
                 {"store host-pin legacy-pin"}, 0},
        LoadCase{"LegacyStaysWhenTheStoreRefuses", Mode::refusing, false, true, "found legacy-pin", true,
                 {"store host-pin legacy-pin"}, 1},
        LoadCase{"NeitherIsNotFound", Mode::working, false, false, "notFound", false, {}, 0},
        LoadCase{"UnavailableStoreLeavesTheLegacyKeyAndStoresNothing", Mode::unavailable, true, true,
                 "found legacy-pin", true, {}, 1},
        LoadCase{"UnavailableWithoutLegacyIsUnavailable", Mode::unavailable, false, false, "unavailable", false, {}, 1}),
    [](const auto& info) { return info.param.what; });

TEST(PasswordVaultTest, RefusedStoreKeepsTheSecretInMemoryWithOneWarning) {
    testing::TempDir dir;
    QuorviLogger logger(dir / "quorvi.log");
    FakeCredentialStore store;
    store.setMode(Mode::unavailable);
    PasswordVault vault(store, logger);
    vault.store("quick-connect-password", "typed");
    vault.store("host-pin", "123456");
    EXPECT_EQ(describe(vault.read("quick-connect-password")), "found typed");
    EXPECT_EQ(describe(vault.read("host-pin")), "found 123456");
    // Memory answers for the accounts stored above; another account still shows the state of the
    // store.
    EXPECT_EQ(describe(vault.read("device:x")), "unavailable");
    EXPECT_EQ(logger.recentEntries(QuorviLogLevel::warn, 10).size(), 1u);
    // Once the store takes a new value, the store's answer counts again.
    store.setMode(Mode::working);
    // `123456` was held in memory until here. If it went on answering after this write, the next
    // read would give the old PIN.
    vault.store("host-pin", "fresh");
    EXPECT_EQ(describe(vault.read("host-pin")), "found fresh");
    // The entries must be in the file before it is searched, or a PIN still waiting to be written
    // would go unseen.
    logger.flush();
    EXPECT_EQ(testing::readFile(dir / "quorvi.log").find("123456"), std::string::npos);
}

TEST(PasswordVaultTest, RemoveForgetsTheRunsValueAndTheItemAndSaysWhenTheStoreRefused) {
    testing::TempDir dir;
    QuorviLogger logger(dir / "quorvi.log");
    FakeCredentialStore store;
    store.put("device:kept", "in-store");
    store.setMode(Mode::refusing);
    PasswordVault vault(store, logger);
    vault.store("device:memory", "run-only");
    EXPECT_FALSE(vault.remove("device:kept"));
    EXPECT_EQ(describe(vault.read("device:kept")), "found in-store");
    // The result speaks for the store: it is false, yet the value in memory is gone, so the next
    // read finds nothing.
    EXPECT_FALSE(vault.remove("device:memory"));
    EXPECT_EQ(describe(vault.read("device:memory")), "notFound");
    EXPECT_EQ(logger.recentEntries(QuorviLogLevel::warn, 10).size(), 1u);
    store.setMode(Mode::working);
    EXPECT_TRUE(vault.remove("device:kept"));
    // Removing an account that has no item counts as success.
    EXPECT_TRUE(vault.remove("device:never"));
    EXPECT_TRUE(store.items().empty());
}

}  // namespace
}  // namespace quorvi::app
