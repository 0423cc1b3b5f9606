// A scripted desktop for the application list: a window list, desktops, displays, a process table
// in which this test program is process 10 of user 1000, and desktop entries in a folder of their
// own read by the real workspace.
#pragma once

#include "app/platform/fake/FakeHostPermissions.hpp"
#include "app/platform/fake/FakeProcessTable.hpp"
#include "app/platform/fake/FakeScreens.hpp"
#include "app/platform/fake/FakeWindowControl.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/platform/linux/XdgWorkspace.hpp"
#include "app/sharing/HostAppLibraryCatalog.hpp"
#include "app/support/ManualTimers.hpp"
#include "app/testing/fakes/CallLog.hpp"
#include "app/testing/fakes/FakeNeighbours.hpp"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quorvi::app::testing_support {

// Used both for our entry in the process table and as the catalog's selfPID; the two must agree.
inline constexpr std::int32_t kSelfPID = 10;
inline constexpr std::uint32_t kUser = 1000;
// One test gives a process at another path the same two numbers, 8 and 4242, and expects it to be
// left out as ours.
inline const platform::ExecutableFile kOurExecutable{"/usr/bin/quorvi", 8, 4242};

inline platform::ProcessEntry process(std::int32_t pid, std::optional<std::uint32_t> uid = kUser,
                                      std::optional<platform::ExecutableFile> exe = std::nullopt) {
    platform::ProcessEntry e;
    e.pid = pid;
    e.parent = 1;
    e.uid = uid;
    // Predictable from the pid, so tests can write the expected value down: pid 100 starts at
    // 5100.
    e.startTicks = 5000u + static_cast<std::uint64_t>(pid);
    // The last number differs from pid to pid (9100 for pid 100) and from our own 4242, so a
    // default process does not pass for another one or for this program.
    e.executable = exe ? exe : platform::ExecutableFile{"/usr/bin/app" + std::to_string(pid), 8, 9000u + pid};
    return e;
}

// A normal managed window on screen of class (and app id) "App<pid>", on desktop 0.
inline platform::WindowInfo win(std::uint32_t id, std::int32_t pid, platform::Rect bounds, std::string title = {}) {
    platform::WindowInfo w;
    w.id = id;
    w.pid = pid;
    w.bounds = bounds;
    w.title = std::move(title);
    // Class, instance and app id agree here; tests that rename an application change the three
    // together.
    w.wmClass = "App" + std::to_string(pid);
    w.wmInstance = w.wmClass;
    w.appId = w.wmClass;
    w.managed = true;
    w.viewable = true;
    w.type = platform::WindowType::normal;
    w.allowed.close = true;
    w.desktop = 0;
    return w;
}

// One flat colour, so a test can tell which icon was used from a single pixel, even after scaling.
inline QImage square(int side, QColor colour) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// What the catalog forwards, as a test reads it.
class RecordingActions final : public HostAppActions {
public:
    // Each call becomes one string in call order, so a test compares the whole sequence at once.
    void openNewWindow(const std::string& bundleID, std::int32_t pid) override {
        calls.push_back("open " + bundleID + " " + std::to_string(pid));
    }
    void closeWindowSafely(std::uint32_t windowID, std::int32_t fallbackPID) override {
        calls.push_back("close " + std::to_string(windowID) + " " + std::to_string(fallbackPID));
    }
    void quitApplication(const std::string& bundleID, std::int32_t pid, bool force) override {
        // " force" is added only for a forced quit: "quit App100 100 force" against "quit App100
        // 100".
        calls.push_back("quit " + bundleID + " " + std::to_string(pid) + (force ? " force" : ""));
    }
    std::vector<std::string> calls;
};

// Tests set up the fakes, then call list() or catalog(); the first such call builds the catalog,
// and later ones in the same test reuse it with its recent order, caches and last list.
class CatalogTest : public ::testing::Test {
protected:
    CatalogTest() {
        // The pid keeps test programs running side by side apart, the counter the tests within one
        // program.
        folder = std::filesystem::temp_directory_path() /
                 ("catalog-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter()));
        std::filesystem::create_directories(folder / "applications");
        // Two desktops with 0 as the current one, so a window moved to desktop 1 is on another
        // desktop.
        server.setDesktops(platform::DesktopState{2, 0});
        permissions.accessibility = true;
    }
    ~CatalogTest() override {
        // The overload with an error code reports failure without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    static int& counter() {
        static int n = 0;
        return n;
    }

    // A desktop entry App<pid>.desktop (or `id`.desktop) with these extra lines.
    void entry(const std::string& id, const std::string& name, const std::string& extra = {},
               const std::filesystem::path& dir = {}) {
        const auto where = dir.empty() ? folder / "applications" : dir;
        std::filesystem::create_directories(where);
        // The temporary stream closes at the end of the statement, so the entry is complete on
        // disk before the catalog can read it. `extra` continues the same group and brings its own
        // newlines.
        std::ofstream(where / (id + ".desktop")) << "[Desktop Entry]\nType=Application\nName=" << name
                                                 << "\nExec=/bin/true\n"
                                                 << extra;
    }

    HostAppLibraryCatalog& catalog() {
        if (!catalog_) {
            // The order matters: for an id present in both folders, the entry in "applications"
            // wins.
            workspace = std::make_unique<platform::XdgWorkspace>(
                server, control, permissions,
                std::vector<std::filesystem::path>{folder / "applications", folder / "second"});
            catalog_ = std::make_unique<HostAppLibraryCatalog>(HostAppLibraryCatalog::Dependencies{
                .windows = server,
                .workspace = *workspace,
                .processes = processes,
                .screens = screens,
                .viewport = viewport,
                .actions = actions,
                .clock = timers,
                .accessibilityTrusted = [this] { return permissions.accessibility; },
                .uiLanguage = [] { return std::string("en"); },
                .hostName = "testhost",
                .desktopImage = square(64, Qt::blue),
                .selfPID = kSelfPID,
                .selfBundleID = "quorvi",
                .searchPath = {"/usr/bin", "/bin"},
                .capturePermitted = [this] { return capturePermitted; },
                .liveIcons = desktopLiveIconSources(server, *workspace, "en"),
            });
        }
        return *catalog_;
    }

    // No display of the rig has id 0, so by default none is the virtual one.
    std::vector<RemoteAppSummary> list(bool installed = false, std::uint32_t virtualDisplay = 0) {
        return catalog().buildAppList(installed, virtualDisplay);
    }

    static std::vector<std::string> ids(const std::vector<RemoteAppSummary>& apps) {
        std::vector<std::string> out;
        for (const auto& a : apps) out.push_back(a.bundle_id);
        return out;
    }

    // Points into `apps`, so the result is valid only as long as that vector; null when the id is
    // absent.
    static const RemoteAppSummary* find(const std::vector<RemoteAppSummary>& apps, const std::string& id) {
        for (const auto& a : apps)
            if (a.bundle_id == id) return &a;
        return nullptr;
    }

    std::filesystem::path folder;
    platform::FakeWindowServer server;
    platform::FakeWindowControl control;
    platform::FakeHostPermissions permissions;
    // Windows in the tests belong to these pids unless a test replaces the table.
    platform::FakeProcessTable processes{{process(kSelfPID, kUser, kOurExecutable), process(100), process(101),
                                          process(102), process(103), process(104), process(105)}};
    platform::FakeScreens screens{{platform::ScreenInfo{.id = 1, .main = true, .x = 0, .y = 0, .width = 1920,
                                                         .height = 1080, .workX = 0, .workY = 0, .workWidth = 1920,
                                                         .workHeight = 1080, .name = "DP-1"}}};
    // Must stay above `viewport`, which is constructed with it.
    CallLog log;
    FakeMobileViewportCoordinator viewport{log};
    RecordingActions actions;
    ManualTimers timers;
    // Read through a callback, as is permissions.accessibility.
    bool capturePermitted = true;
    std::unique_ptr<platform::XdgWorkspace> workspace;

private:
    // Declared last so that it is destroyed first, before the workspace and fakes it was built
    // from.
    std::unique_ptr<HostAppLibraryCatalog> catalog_;
};

}  // namespace quorvi::app::testing_support
