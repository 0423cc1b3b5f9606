// A saved device diagnosed by the store over the real core (libquorvi.so) in this program's
// private network, against bridge_peer host on the default port; the stored report through the
// evaluator and the copyable report, in English and in German.
#include "app/bridge/core_api/RealCoreApi.hpp"
#include "app/l10n/L10n.hpp"
#include "app/settingsviews/diagnosis/DiagEvaluationContext.hpp"
#include "tests/app/diagnosis/DiagnosisFixtures.hpp"
#include "tests/app/e2e/E2eFolder.hpp"
#include "tests/app/e2e/PeerProcess.hpp"
#include "tests/app/e2e/PrivateNetwork.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quorvi::app::testing {
namespace {

using namespace std::chrono_literals;

// Diagnoses one real peer process twice, first with a PIN that its host refuses and then with
// kPin, and checks how each stored report is graded and worded. SetUp prepares the folders and
// environment, starts the host, then the store, and selects the device. diagnose() starts a run
// and pumps the main thread until the store clears its running flag. The test then builds an
// evaluation context from the store's state, so it checks what was stored as well as what
// diagnose() returned.
constexpr const char* kPin = "246810";

class LinkEvaluatorE2eTest : public ::testing::TestWithParam<ResolvedLanguage> {
protected:
    void SetUp() override {
        if (!privateNetworkReady()) GTEST_SKIP() << "needs root for a private network namespace";
        for (const char* sub : {"run", "home", "store"}) {
            std::filesystem::create_directories(folder.path() / sub);
            // owner_all replaces the mode with 0700, which the XDG base directory specification
            // asks of a runtime folder.
            std::filesystem::permissions(folder.path() / sub, std::filesystem::perms::owner_all);
        }
        // Set before the host and the store start, so that what they look up at start lies in this
        // test's folder.
        setenv("HOME", (folder.path() / "home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (folder.path() / "run").c_str(), 1);
        setenv("QUORVI_CONFIG_DIR", (folder.path() / "store").c_str(), 1);
        host.emplace(folder.path() / "host",
                     std::vector<std::string>{QUORVI_BRIDGE_PEER, "host", "--port", "39481", "--pin", kPin});
        const auto started = host->waitFor("the host's start", [](const auto& line) { return line["kind"] == "started"; });
        // The device below uses the same port, so a host on another port ends the test here and
        // not as a failed connection later.
        ASSERT_EQ(started["port"], 39481);
        rig.emplace(realCoreApi());
        ASSERT_TRUE(rig->start()) << rig->startError;
        device = {.id = "peer", .alias = "Bridge peer", .target = "127.0.0.1", .port = 39481};
        rig->neighbours.deviceBook.plant(device);
        rig->state->selectDeviceForDiagnostics(device, false);
    }
    // Runs after a skipped or failed SetUp too, hence the test of host; resetting an empty rig
    // does nothing. The store goes first, while its peer is still up.
    void TearDown() override {
        rig.reset();
        if (host) host->finish();
    }

    // Runs a check with `pin` and pumps the main thread until its report is stored.
    LinkDiagReportModel diagnose(const std::string& pin) {
        rig->state->startLinkDiagnostics(pin);
        // The flag has to be up as soon as the start returns, or the loop below would end before
        // the run had begun.
        EXPECT_TRUE(rig->state->diagIsRunning());
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (rig->state->diagIsRunning() && std::chrono::steady_clock::now() < deadline) {
            // Sleeps just when nothing was pending, so queued work is drained without delay.
            if (rig->mainThread.runPending() == 0) std::this_thread::sleep_for(10ms);
        }
        EXPECT_FALSE(rig->state->diagIsRunning()) << "no report within 60 s";
        // Returned by value, so a later run cannot change a report the test holds; at() throws if
        // none was stored.
        return rig->state->diagReportsByDeviceID().at(device.id);
    }

    // Declared first and so destroyed last, after the host and the store that use it.
    E2eFolder folder;
    std::optional<PeerProcess> host;
    std::optional<StoreRig> rig;
    ManagedRemoteDevice device;
};

TEST_P(LinkEvaluatorE2eTest, AWrongPinThenTheRightOne) {
    diagtest::LanguageScope language{GetParam()};
    // The wrong PIN first: once admitted, a client is trusted.
    const LinkDiagReportModel refused = diagnose("135790");
    ASSERT_FALSE(refused.ok);
    auto context = DiagEvaluationContext::make(*rig->state, device, WallClock::system().now());
    ASSERT_TRUE(context);
    const EvaluatedLinkDiagnosis& failed = context->evaluated;
    EXPECT_EQ(failed.overallLevel, DiagHealthLevel::critical);
    EXPECT_EQ(failed.heroTitle, L10n::t("diag.fail_hero_title"));
    EXPECT_EQ(failed.heroSummary,
              L10n::translateCoreMessage(refused.error) + " — " + std::string(L10n::t("diag.fail_hint_general")));
    // The comparison above takes its expected text from L10n and would not notice a wrong entry;
    // this literal pins the English one.
    if (GetParam() == ResolvedLanguage::en) {
        EXPECT_TRUE(failed.heroSummary.starts_with("Invalid device code or access password — ")) << failed.heroSummary;
    }
    EXPECT_TRUE(failed.items.empty());

    const LinkDiagReportModel measured = diagnose(kPin);
    ASSERT_TRUE(measured.ok) << measured.error;
    EXPECT_EQ(measured.link_mode, "lan");
    // `failed` refers into the context replaced here, so it does not stand for the refused run
    // after this line.
    context = DiagEvaluationContext::make(*rig->state, device, WallClock::system().now());
    ASSERT_TRUE(context);
    ASSERT_EQ(context->evaluated.items.size(), 4u);
    EXPECT_EQ(context->evaluated.items[0].id, "path");
    EXPECT_EQ(context->evaluated.items[0].level, DiagHealthLevel::good);
    EXPECT_EQ(context->evaluated.items[0].headline, L10n::t("diag.path_lan_title"));
    const std::string report = LinkDiagnosisEvaluator::buildCopyableReport(device, context->report, context->liveSnap,
                                                                           context->evaluated);
    EXPECT_TRUE(report.starts_with("=== Quorvi " + std::string(L10n::t("tab.link_diagnostics")) +
                                   " ===\nBridge peer (127.0.0.1)\n"))
        << report;
    EXPECT_NE(report.find("\nMode: lan | Proto: "), std::string::npos) << report;
    EXPECT_NE(report.find("\nRTT min/avg/max: "), std::string::npos) << report;
    EXPECT_EQ(report.find("Live Stream:"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Languages, LinkEvaluatorE2eTest,
                         ::testing::Values(ResolvedLanguage::en, ResolvedLanguage::de),
                         [](const auto& info) { return info.param == ResolvedLanguage::en ? "English" : "German"; });

}  // namespace
}  // namespace quorvi::app::testing
