// A central store over real files (settings, log, autostart folder in a temporary folder), a
// stand-in credential store, the stand-in core and the recording neighbours; `restart()` builds a
// new store over the same files, as a second launch would.
#pragma once

#include "app/platform/fake/FakeCredentialStore.hpp"
#include "app/platform/fake/FakeDisplaySleep.hpp"
#include "app/platform/fake/FakeFileReveal.hpp"
#include "app/platform/fake/FakeHostPermissions.hpp"
#include "app/platform/fake/FakePasteboard.hpp"
#include "app/store/AppState.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "app/testing/fakes/FakeNeighbours.hpp"
#include "tests/app/fixtures/stub_core/StubCore.hpp"
#include "tests/app/services/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace quorvi::app::testing {

class StoreRig {
public:
    // A store over `core` (the stand-in core unless a test gives the real one).
    explicit StoreRig(const CoreApi& core = StubCore::api()) : core_(core) {
        StubCore::instance().reset();
        logger = std::make_unique<QuorviLogger>(dir.path() / "log" / "quorvi.log");
        openSettings();
    }
    ~StoreRig() {
        state.reset();
        neighbours.releaseHandlers();
        StubCore::instance().reset();
    }

    // A store over the current files; false (with the error) when it could not be made.
    bool start() {
        state.reset();
        std::string error;
        state = AppState::create(services(), &error);
        startError = error;
        return state != nullptr;
    }
    // Writes the settings out and starts over on the same files and credential store.
    void restart() {
        state.reset();
        settings->flush();
        openSettings();
        ASSERT_TRUE(start());
    }

    // The settings file as written now.
    nlohmann::json settingsFile() {
        settings->flush();
        const std::string text = readFile(settings->file());
        return text.empty() ? nlohmann::json::object() : nlohmann::json::parse(text);
    }
    // The session the store made for the device.
    std::shared_ptr<FakeRemotePeerSession> madeSession(const std::string& id) {
        const auto held = neighbours.madeSessions.find(id);
        return held == neighbours.madeSessions.end() ? nullptr : held->second.lock();
    }
    // A client session over a bridge of its own, added to the store's sessions and to the end of
    // the shown order.
    std::shared_ptr<FakeRemotePeerSession> addSession(const std::string& id, RemoteSessionPhase phase,
                                                      std::int64_t openWindows = 0) {
        auto session = std::make_shared<FakeRemotePeerSession>(neighbours.log, id,
                                                                QuorviBridge::create(StubCore::api(), "session"));
        session->setPhase(std::move(phase));
        session->setOpenWindowCount(openWindows);
        SessionMap sessions = state->sessions();
        sessions[id] = session;
        state->setSessions(std::move(sessions));
        std::vector<std::string> order = state->activeSessionOrder();
        order.push_back(id);
        state->setActiveSessionOrder(std::move(order));
        return session;
    }

    nlohmann::json fields(bool withSecrets = false) const {
        return nlohmann::json::parse(state->dumpFieldsJson(withSecrets));
    }
    std::string logText() {
        logger->flush();
        return readFile(logger->logFile());
    }

    TempDir dir;
    std::unique_ptr<QuorviLogger> logger;
    ManualExecutor mainThread;
    ManualTimers timers;
    std::unique_ptr<SettingsStore> settings;
    platform::FakeCredentialStore credentials;
    std::unique_ptr<PasswordVault> vault;
    platform::FakeDisplaySleep displaySleep;
    SleepPreventer sleepPreventer{displaySleep, [] { return std::string("streaming"); }};
    std::unique_ptr<LaunchAtLoginManager> launchAtLogin;
    platform::FakeHostPermissions permissions;
    platform::FakePasteboard pasteboard;
    platform::FakeFileReveal fileReveal;
    FakeNeighbours neighbours;
    // Real managers in the place of their stand-ins, set before start().
    FakeNeighbours::Real real;
    bool userCanSee = true;
    std::function<void()> closeAttachedSheets;
    std::optional<std::uint32_t> pinDraw;
    int relaunches = 0;
    std::filesystem::path hostingHelpFile;
    std::unique_ptr<AppState> state;
    std::string startError;

private:
    const CoreApi& core_;

    void openSettings() {
        settings = std::make_unique<SettingsStore>(dir.path() / "config" / "settings.json", *logger);
        vault = std::make_unique<PasswordVault>(credentials, *logger);
        launchAtLogin = std::make_unique<LaunchAtLoginManager>(*logger, dir.path() / "autostart", "/usr/bin/quorvi");
    }

    AppState::Services services() {
        return AppState::Services{
            .core = core_,
            .logger = *logger,
            .mainThread = mainThread,
            .timers = timers,
            .settings = *settings,
            .passwords = *vault,
            .sleepPreventer = sleepPreventer,
            .launchAtLogin = *launchAtLogin,
            .permissions = permissions,
            .pasteboard = pasteboard,
            .neighbours = neighbours.apis(real),
            .userCanSeeApplication = [this] { return userCanSee; },
            .closeAttachedSheets = closeAttachedSheets,
            .wanDefaults = {"http://127.0.0.1:1", "http://127.0.0.1:1", ""},
            .version = "0.1.0",
            .hostName = [] { return std::string("test-host"); },
            .drawPIN = pinDraw ? std::function<std::uint32_t()>([draw = *pinDraw] { return draw; })
                               : std::function<std::uint32_t()>(),
            .inboxDir = dir.path() / "inbox",
            .relaunchProcess = [this] { ++relaunches; },
            // Each session over a bridge of its own on the stand-in core.
            .makeSession = [this](const RemotePeerSessionInit& init) {
                return neighbours.makeSession(init, &StubCore::api());
            },
            .systemVersion = [] { return std::string("Test OS 1; Linux 6.0 x86_64"); },
            .describeDisplays = [] { return std::string("id=1(MAIN) 0,0 1920x1080"); },
            .fileReveal = fileReveal,
            .hostingHelpFile = hostingHelpFile,
        };
    }
};

}  // namespace quorvi::app::testing
