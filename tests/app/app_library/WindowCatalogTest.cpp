// The capturable windows: viewable windows of at least 100 x 100 points of owners that may be
// shown, named by their applications, the pinned application first, then by name byte by byte.
#include "app/sharing/WindowCatalog.hpp"

#include "CatalogRig.hpp"

namespace quorvi::app::sharing {
namespace {

using namespace testing_support;

// Runs the catalog over a scripted window server and process table and checks which windows come
// back, in what order and with which fields. A test first sets the server's windows and, where it
// needs them, desktop entries or processes. It then calls fetch(), which builds a new workspace
// and catalog each time. Where only the filter or the order matters, idsOf() reduces the items to
// their window ids.
class CapturableWindows : public CatalogTest {
protected:
    std::vector<ShareableWindowItem> fetch() {
        workspace = std::make_unique<platform::XdgWorkspace>(server, control, permissions,
                                                             std::vector<std::filesystem::path>{folder / "applications"});
        WindowCatalog windows(server, *workspace, processes, kSelfPID, [this] { return capturePermitted; });
        auto items = windows.fetchWindows("en");
        // A failed fetch is reported here and then becomes an empty list, so the caller's
        // comparison still runs without reading a missing value.
        EXPECT_TRUE(items);
        return items.value_or(std::vector<ShareableWindowItem>{});
    }
    static std::vector<std::uint32_t> idsOf(const std::vector<ShareableWindowItem>& items) {
        std::vector<std::uint32_t> out;
        for (const auto& i : items) out.push_back(i.windowID);
        return out;
    }
};

TEST_F(CapturableWindows, OurWindowNeverAndOnly100By100AndLarger) {
    // Window 1 is large enough and drops out by its owner alone. Windows 3 and 4 each fail on one
    // side: 99.9 is not rounded up to 100, and a height of 400 does not make up for a width of 99.
    server.setWindows({win(1, kSelfPID, {0, 0, 800, 600}, "ours"), win(2, 100, {0, 0, 100, 100}, "square"),
                       win(3, 100, {0, 0, 100, 99.9}, "short"), win(4, 100, {0, 0, 99, 400}, "narrow")});
    EXPECT_EQ(idsOf(fetch()), (std::vector<std::uint32_t>{2}));
}

TEST_F(CapturableWindows, ItemsCarryTheApplicationsNamesAndWholePoints) {
    entry("App100", "Editor");
    // At 400 x 400 this window would pass the size rule, so it is its state that keeps it out.
    auto hidden = win(3, 100, {0, 0, 400, 400}, "hidden");
    hidden.viewable = false;
    hidden.minimised = true;
    // Window 1 has no title and takes the application's name instead. Its size is cut, not
    // rounded: 120.9 gives 120, where rounding would give 121.
    server.setWindows({win(1, 100, {10, 20, 120.9, 200.4}, ""), win(2, 100, {0, 0, 300, 300}, "Notes"), hidden});
    const auto items = fetch();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, "Editor");
    EXPECT_EQ(items[0].appName, "Editor");
    EXPECT_EQ(items[0].bundleID, "App100");
    EXPECT_EQ(items[0].pid, 100);
    EXPECT_EQ(items[0].width, 120);
    EXPECT_EQ(items[0].height, 200);
    EXPECT_EQ(items[1].title, "Notes");
}

TEST_F(CapturableWindows, PinnedApplicationFirstThenUpperCaseBeforeLowerCase) {
    entry("App100", "alpha");
    entry("App101", "Zulu");
    entry("App103", "Beta");
    auto pinned = win(3, 102, {0, 0, 300, 300}, "pinned");
    pinned.appId = kPinnedCapturableBundleID;
    // By this name the window would sort last, so its first place below can only come from the
    // pin.
    pinned.wmClass = pinned.wmInstance = "zz-pinned";
    server.setWindows({win(1, 100, {0, 0, 300, 300}, "a1"), win(2, 101, {0, 0, 300, 300}, "z"), pinned,
                       win(4, 103, {0, 0, 300, 300}, "b"), win(5, 100, {0, 0, 300, 300}, "a2")});
    // The pinned window names no entry: it goes by its app id, by the name of its class.
    EXPECT_EQ(idsOf(fetch()), (std::vector<std::uint32_t>{3, 4, 2, 1, 5}));
}

TEST_F(CapturableWindows, OtherUsersAndProxiesWindowsAreLeftOut) {
    // Each window left out differs from window 3 in its owner: process 300 runs under another user
    // id, process 200 has our user but another executable, and the unowned window has no process
    // id at all.
    processes.setEntries({process(kSelfPID, kUser, kOurExecutable), process(100), process(300, 65534u),
                          process(200, kUser, platform::ExecutableFile{"/tmp/elsewhere", 8, 4242})});
    auto unowned = win(4, 100, {0, 0, 300, 300}, "unowned");
    unowned.pid.reset();
    server.setWindows({win(1, 300, {0, 0, 300, 300}, "nobody"), win(2, 200, {0, 0, 300, 300}, "proxy"),
                       win(3, 100, {0, 0, 300, 300}, "mine"), unowned});
    EXPECT_EQ(idsOf(fetch()), (std::vector<std::uint32_t>{3}));
}

TEST_F(CapturableWindows, WithoutCapturePermissionTheListFails) {
    capturePermitted = false;
    server.setWindows({win(1, 100, {0, 0, 300, 300}, "mine")});
    // Built by hand because fetch() expects success. The one window would otherwise be listed, so
    // the result must be a failure and not an empty list.
    workspace = std::make_unique<platform::XdgWorkspace>(server, control, permissions,
                                                         std::vector<std::filesystem::path>{folder / "applications"});
    WindowCatalog windows(server, *workspace, processes, kSelfPID, [this] { return capturePermitted; });
    EXPECT_FALSE(windows.fetchWindows("en"));
}

}  // namespace
}  // namespace quorvi::app::sharing
