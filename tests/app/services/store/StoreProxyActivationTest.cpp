// The main panel's activation hooks over the store and the real dock-proxy manager: a request the
// manager still holds is passed on when the application becomes active, and the panel stays
// away; one that has lapsed is dropped and the panel's usual rules apply.
#include "app/platform/fake/FakeWindowControl.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/proxy/process/DockProxyManager.hpp"
#include "app/store/MainPanelCoordinator.hpp"
#include "tests/app/proxy_process/FakeProxyLauncher.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;

constexpr pid_t kProxyPID = 202;
const std::string kKey = "dev-a::win-3";

// The rig's manual timers, whose clock the manager may read behind them: a request made that
// long ago whose retries ran late (the main thread held up).
class LaggingTimers final : public Timers {
public:
    explicit LaggingTimers(ManualTimers& base) : base_(base) {}
    SteadyTime now() const override { return base_.now() - behind; }
    TimerHandle after(Duration delay, std::function<void()> fn) override { return base_.after(delay, std::move(fn)); }
    Duration behind{};

private:
    ManualTimers& base_;
};

class WindowlessApplication final : public PanelApplication {
public:
    bool isActive() const override { return true; }
    void activate() override {}
    std::vector<std::shared_ptr<PanelWindow>> windows() const override { return {}; }
    bool isPointerInDockRegion() const override { return false; }
};

class StoreProxyActivationTest : public ::testing::Test {
protected:
    StoreProxyActivationTest() {
        manager = std::make_unique<DockProxyManager>(
            launcher, rig.mainThread, timers, *rig.logger,
            DockProxyPaths{root / "cache", root / "applications"}, [] { return std::string("en"); },
            ActivationServices{windows, control, [this] { return active; }, 100});
        manager->setOnControlSent([this](const std::string& key, const ParentToProxyControl& message) {
            if (message.kind == ParentToProxyControl::Kind::focusWindows) focused.push_back(key);
        });
        rig.real.dockProxyManager = manager.get();
        EXPECT_TRUE(rig.start());
        rig.state->attachMainPanelCoordinator(coordinator);
        coordinator.setHasFinishedInitialLaunch(true);
        launcher.nextPID = kProxyPID;
        QImage icon(8, 8, QImage::Format_ARGB32);
        icon.fill(Qt::blue);
        EXPECT_TRUE(manager->ensureDockIcon(kKey, "Mail", icon));
        platform::WindowInfo window;
        window.id = 0x51;
        window.pid = kProxyPID;
        window.type = platform::WindowType::normal;
        window.managed = true;
        windows.setWindows({window});
        control.setFocused(std::nullopt);
    }
    ~StoreProxyActivationTest() override {
        rig.state.reset();  // before the manager it holds goes
        manager->terminateAll();
    }

    test::TempDir root;
    testing::StoreRig rig;
    LaggingTimers timers{rig.timers};
    proctest::FakeProxyLauncher launcher;
    platform::FakeWindowServer windows;
    platform::FakeWindowControl control;
    bool active = false;
    std::vector<std::string> focused;
    std::unique_ptr<DockProxyManager> manager;
    WindowlessApplication application;
    MainPanelCoordinator coordinator{application, rig.timers, rig.mainThread};
};

TEST_F(StoreProxyActivationTest, BecomingActiveWithARequestHeldPassesItOnAndShowsNoPanel) {
    manager->activateAndFocus(kKey, 3u, false);  // inactive: held
    ASSERT_TRUE(manager->pendingActivationTransfer());
    focused.clear();
    active = true;
    coordinator.handleApplicationDidBecomeActive();
    EXPECT_EQ(focused, std::vector<std::string>{kKey});
    EXPECT_EQ(control.calls().back(), "activate 0x51");
    EXPECT_FALSE(coordinator.hasPendingAutoShow());
}

TEST_F(StoreProxyActivationTest, ALapsedRequestIsDroppedAndThePanelsRulesApply) {
    timers.behind = 3s;  // made 3 s ago
    manager->activateAndFocus(kKey, 3u, false);
    timers.behind = {};
    rig.timers.advance(60ms);  // the first step finds it lapsed and leaves it
    ASSERT_TRUE(manager->pendingActivationTransfer());
    focused.clear();
    active = true;
    coordinator.handleApplicationDidBecomeActive();
    EXPECT_TRUE(focused.empty());
    EXPECT_FALSE(manager->pendingActivationTransfer());
    EXPECT_TRUE(coordinator.hasPendingAutoShow());
}

TEST_F(StoreProxyActivationTest, NothingHeldLeavesThePanelToItsRules) {
    active = true;
    coordinator.handleApplicationDidBecomeActive();
    EXPECT_TRUE(focused.empty());
    EXPECT_TRUE(coordinator.hasPendingAutoShow());
}

}  // namespace
}  // namespace quorvi::app
