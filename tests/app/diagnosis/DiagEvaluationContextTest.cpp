// A device's stored diagnosis with the telemetry it is judged by: the connected session's live
// sample when it has one, never for the rail's level.
#include "app/settingsviews/diagnosis/DiagEvaluationContext.hpp"
#include "tests/app/diagnosis/DiagnosisFixtures.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvi::app {
namespace {

using diagtest::healthyReport;
using diagtest::liveTelemetry;

// Checks which telemetry a stored diagnosis is judged by. A test first puts a report and perhaps a
// sample into the rig's state through store, then may add a session that carries its own live
// sample, and then asks DiagEvaluationContext for the full context or for the cached level alone.
// Where both samples exist their scale ratios differ, so the level tells which of them was used.
// Both calls get the same fixed time, because the age of a sample can change the verdict.
WallTime wallNow() {
    // kNow counts from 2001, so the offset moves it to the wall clock's epoch: 800000000 +
    // 978307200 = 1778307200 seconds.
    return WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::duration<double>(diagtest::kNow + 978307200.0)));
}

class DiagEvaluationContextTest : public ::testing::Test {
protected:
    // A failed start is fatal here, so googletest skips the test's body and rig.state is not used.
    void SetUp() override {
        ASSERT_TRUE(rig.start()) << rig.startError;
        device.id = "dev-1";
        device.alias = "Studio";
    }
    // Takes each map, changes this device's entry alone and sets the map again, so the entries of
    // other devices stay. Passing std::nullopt erases an earlier sample.
    void store(const LinkDiagReportModel& report, std::optional<VideoStreamTelemetry> telemetry) {
        DiagReportMap reports = rig.state->diagReportsByDeviceID();
        reports[device.id] = report;
        rig.state->setDiagReportsByDeviceID(std::move(reports));
        DiagTelemetryMap stored = rig.state->diagTelemetryByDeviceID();
        if (telemetry) stored[device.id] = *telemetry;
        else stored.erase(device.id);
        rig.state->setDiagTelemetryByDeviceID(std::move(stored));
    }

    // Declared before the rig, so English is in force before the rig is built and until it is
    // destroyed.
    diagtest::LanguageScope english{ResolvedLanguage::en};
    testing::StoreRig rig;
    ManagedRemoteDevice device;
};

TEST_F(DiagEvaluationContextTest, NoReportNoContextNoLevel) {
    EXPECT_FALSE(DiagEvaluationContext::make(*rig.state, device, wallNow()));
    EXPECT_FALSE(DiagEvaluationContext::cachedLevel(*rig.state, device, wallNow()));
}

TEST_F(DiagEvaluationContextTest, TheReferenceDateIsTheTelemetrysClock) {
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(wallNow()), diagtest::kNow);
}

TEST_F(DiagEvaluationContextTest, AConnectedSessionsLiveTelemetryReplacesTheStoredOne) {
    VideoStreamTelemetry storedSample = liveTelemetry();
    storedSample.scaleRatio = 2.0;  // crisp when stored
    store(healthyReport(), storedSample);
    VideoStreamTelemetry live = liveTelemetry();
    live.scaleRatio = 1.0;  // downscaled now
    auto session = rig.addSession(device.id, {RemoteSessionPhase::Kind::connected, ""});
    session->setPrimaryVideoTelemetry(live);

    const auto context = DiagEvaluationContext::make(*rig.state, device, wallNow());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->report, healthyReport());
    EXPECT_EQ(context->liveSnap, live);
    EXPECT_EQ(context->evaluated.overallLevel, DiagHealthLevel::warning);
    EXPECT_EQ(context->evaluated.heroTitle, "Blur Cause Found: Adaptive Resolution Downscaling Active");
    // The rail's level reads the stored pair only.
    EXPECT_EQ(DiagEvaluationContext::cachedLevel(*rig.state, device, wallNow()), DiagHealthLevel::good);
}

TEST_F(DiagEvaluationContextTest, AConnectedSessionWithoutTelemetryKeepsTheStoredOne) {
    VideoStreamTelemetry storedSample = liveTelemetry();
    storedSample.maxGapMs = 400;  // a frame gap, fresh at the evaluation's time
    store(healthyReport(), storedSample);
    rig.addSession(device.id, {RemoteSessionPhase::Kind::connected, ""});
    const auto context = DiagEvaluationContext::make(*rig.state, device, wallNow());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->liveSnap, storedSample);
    EXPECT_EQ(context->evaluated.overallLevel, DiagHealthLevel::critical);
    EXPECT_EQ(DiagEvaluationContext::cachedLevel(*rig.state, device, wallNow()), DiagHealthLevel::critical);
}

TEST_F(DiagEvaluationContextTest, ASessionThatIsNotConnectedIsNotConsulted) {
    store(healthyReport(), std::nullopt);
    // Were this sample used, its ratio of 1.0 would give a warning. Nothing is stored either, so
    // liveSnap must stay empty and the level good.
    VideoStreamTelemetry live = liveTelemetry();
    live.scaleRatio = 1.0;
    for (const auto kind : {RemoteSessionPhase::Kind::connecting, RemoteSessionPhase::Kind::idle,
                            RemoteSessionPhase::Kind::error}) {
        auto session = rig.addSession(device.id, {kind, ""});
        session->setPrimaryVideoTelemetry(live);
        const auto context = DiagEvaluationContext::make(*rig.state, device, wallNow());
        ASSERT_TRUE(context);
        EXPECT_FALSE(context->liveSnap);
        EXPECT_EQ(context->evaluated.overallLevel, DiagHealthLevel::good);
    }
}

}  // namespace
}  // namespace quorvi::app
