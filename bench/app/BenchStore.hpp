// The central store the store benchmarks measure: real files in a temporary folder of its own
// (settings, log, autostart folder), the stand-in core (or the caller's copy of its table), a
// stand-in credential store, granted permissions and the recording neighbours. Everything is
// released and the folder removed when it goes.
#pragma once

#include "app/platform/fake/FakeCredentialStore.hpp"
#include "app/platform/fake/FakeDisplaySleep.hpp"
#include "app/platform/fake/FakeFileReveal.hpp"
#include "app/platform/fake/FakeHostPermissions.hpp"
#include "app/platform/fake/FakePasteboard.hpp"
#include "app/store/AppState.hpp"
#include "app/support/ManualTimers.hpp"
#include "app/testing/fakes/FakeNeighbours.hpp"
#include "tests/app/fixtures/stub_core/StubCore.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace quorvi::app::bench {

class BenchStore {
public:
    // `name` names the temporary folder; `core` must outlive the store.
    BenchStore(const char* name, Executor& mainThread, const CoreApi& core = testing::StubCore::api())
        : dir_(name),
          logger(dir_.path / "quorvi.log"),
          settings(dir_.path / "settings.json", logger),
          vault(credentials, logger),
          sleepPreventer(displaySleep, [] { return std::string("bench"); }),
          launchAtLogin(logger, dir_.path / "autostart", "/usr/bin/quorvi") {
        permissions.accessibility = permissions.preflight = true;
        state = AppState::create(AppState::Services{
            .core = core,
            .logger = logger,
            .mainThread = mainThread,
            .timers = timers,
            .settings = settings,
            .passwords = vault,
            .sleepPreventer = sleepPreventer,
            .launchAtLogin = launchAtLogin,
            .permissions = permissions,
            .pasteboard = pasteboard,
            .neighbours = neighbours.apis(),
            .userCanSeeApplication = [] { return true; },
            .closeAttachedSheets = {},
            .wanDefaults = {"http://127.0.0.1:1", "", ""},
            .version = "0.1.0",
            .hostName = [] { return std::string("bench"); },
            .drawPIN = {},
            .inboxDir = {},
            .relaunchProcess = {},
            .makeSession = {},
            .systemVersion = {},
            .describeDisplays = {},
            .fileReveal = fileReveal,
        });
    }
    ~BenchStore() {
        state.reset();
        neighbours.releaseHandlers();
        settings.flush();
    }
    BenchStore(const BenchStore&) = delete;
    BenchStore& operator=(const BenchStore&) = delete;

private:
    // Made first and removed last, after everything that writes into it.
    struct Folder {
        explicit Folder(const char* name) {
            std::string pattern = std::string("/tmp/quorvi-bench-") + name + "-XXXXXX";
            if (mkdtemp(pattern.data()) == nullptr) throw std::filesystem::filesystem_error(
                "cannot make the benchmark's folder", pattern, std::error_code(errno, std::generic_category()));
            path = pattern;
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::filesystem::path path;
    };
    Folder dir_;

public:
    QuorviLogger logger;
    ManualTimers timers;
    SettingsStore settings;
    platform::FakeCredentialStore credentials;
    PasswordVault vault;
    platform::FakeDisplaySleep displaySleep;
    SleepPreventer sleepPreventer;
    LaunchAtLoginManager launchAtLogin;
    platform::FakeHostPermissions permissions;
    platform::FakePasteboard pasteboard;
    platform::FakeFileReveal fileReveal;
    FakeNeighbours neighbours;
    // Empty when the core made no runtime.
    std::unique_ptr<AppState> state;
};

}  // namespace quorvi::app::bench
