// What a capture manager over stand-in parts needs around it, for its tests and benches: a manual
// main loop and timers, recording engines, an audio scope (by default one that counts its calls)
// and a log in a fresh folder, removed with the rig once the log's writer has ended. Declare the rig
// before the manager, which it outlives.
#pragma once

#include "app/capture/FakeScreenCaptureEngine.hpp"
#include "app/platform/fake/FakeScreens.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/sharing/MultiWindowCaptureManager.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/sharing/CountingAudio.hpp"
#include "tests/support/TempDir.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace quorvi::app::sharing::testing_support {

// No installed applications, nothing to launch.
class NoEntries final : public platform::Workspace {
public:
    std::vector<platform::DesktopEntry> desktopEntries() override { return {}; }
    platform::WorkspaceState state(std::string_view) override { return {}; }
    bool launch(const platform::DesktopEntry&, const std::string&) override { return false; }
};

// One main 1920 x 1080 screen whose work area is all of it.
inline platform::FakeScreens oneScreen(std::string name = "DP-1") {
    return platform::FakeScreens({platform::ScreenInfo{.id = 1, .main = true, .x = 0, .y = 0, .width = 1920,
                                                       .height = 1080, .workX = 0, .workY = 0, .workWidth = 1920,
                                                       .workHeight = 1080, .name = std::move(name)}});
}

template <class Audio = CountingAudio>
class ManagerRig {
public:

    MultiWindowCaptureManager::Dependencies dependencies(
        platform::WindowServer& windows, AXWindowLookup& accessibility, std::string hostName,
        MultiWindowCaptureManager::DiscoverySources* discovery = nullptr) {
        return {.mainThread = main,
                .timers = timers,
                .engines = engines,
                .audio = audio,
                .windows = windows,
                .accessibility = accessibility,
                .logger = logger,
                .hostName = std::move(hostName),
                .discovery = discovery};
    }

    // Runs the main loop until `done`, false when `limit` passes first.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            main.runPending();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Declared before the logger, so the logger's writer has ended before the folder goes.
    ::quorvi::test::TempDir logDir;
    QuorviLogger logger{logDir / "quorvi.log"};
    ManualExecutor main;
    ManualTimers timers;
    FakeScreenCaptureEngineFactory engines;
    Audio audio;
};

}  // namespace quorvi::app::sharing::testing_support
