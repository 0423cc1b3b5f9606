// Bridges over the stand-in core, which every test starts afresh.
#pragma once

#include "app/bridge/QuorviBridge.hpp"
#include "tests/app/fixtures/stub_core/StubCore.hpp"

#include <gtest/gtest.h>

namespace quorvi::app::testing {

class StubBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { stub().reset(); }
    void TearDown() override {
        // Every string the core handed out was released exactly once.
        EXPECT_EQ(stub().stringsReleased(), stub().stringsHandedOut());
        EXPECT_EQ(stub().badReleases(), 0u);
    }

    static StubCore& stub() { return StubCore::instance(); }

    static std::shared_ptr<QuorviBridge> makeBridge() {
        auto bridge = QuorviBridge::create(StubCore::api(), "Test Device");
        EXPECT_TRUE(bridge);
        return bridge;
    }

    // A bridge whose session callbacks are registered (a started connect).
    static std::shared_ptr<QuorviBridge> makeSessionBridge() {
        auto bridge = makeBridge();
        EXPECT_TRUE(bridge->connectSmart("192.168.1.20:39481", 0, "").started());
        return bridge;
    }
};

}  // namespace quorvi::app::testing
