/*
 * Takes a DockProxyManager through the life of its proxies: launch, relaunch under a new title,
 * icon change, messages, the ways of ending, and the sweep at start-up. Processes are faked and
 * timers run on a manual clock, but the files and the socket are real. What a proxy sends
 * therefore arrives through other threads and has to be waited for with runUntil, whereas timers
 * fire inside advance(). The manager's callbacks append lines to `events`, and tests compare that
 * list to prove what was reported, in which order, and what was not.
 */
#include "app/proxy/process/DockProxyManager.hpp"

#include "app/platform/fake/FakeWindowControl.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/proxy/ipc/DockProxyIPCClient.hpp"
#include "app/proxy/process/DockProxyIdentity.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/proxy_ipc/TestLogger.hpp"
#include "tests/app/proxy_process/FakeProxyLauncher.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using proctest::FakeProxyLauncher;

// A file that cannot be opened reads as empty, so a missing file shows up as a failed comparison.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One colour throughout, so that any single pixel read back from a saved file identifies the
// image.
QImage solid(QColor colour) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

std::string argument(const std::vector<std::string>& words, std::string_view name) {
    // Stops one short of the end, so a name that is the last word counts as absent, and an empty
    // list is handled without wrapping around.
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == name) return words[i + 1];
    return "<absent>";
}

// The test program speaking as one launch's proxy over the manager's real socket.
class ProxyEnd {
public:
    // The generation says which launch this end speaks for, so a test can keep the end of a
    // replaced launch open next to its successor.
    ProxyEnd(const std::string& socketPath, const std::string& appKey, std::uint64_t generation)
        : client_(socketPath, appKey, generation, ::getpid()) {
        DockProxyIPCClient::Callbacks callbacks;
        callbacks.onControlMessage = [this](const ParentToProxyControl& message) {
            // Messages can arrive on the client's own thread while the test reads the list.
            std::lock_guard lock(mutex_);
            received_.push_back(message);
        };
        client_.start(std::move(callbacks));
    }
    void send(ProxyToParentControl message) { client_.sendControlSynchronously(message); }
    std::vector<ParentToProxyControl> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    std::mutex mutex_;
    std::vector<ParentToProxyControl> received_;
    // Declared last so that it is destroyed first: its callback uses the mutex and the list above.
    DockProxyIPCClient client_;
};

class DockProxyManagerTest : public ::testing::Test {
protected:
    DockProxyManagerTest() { makeManager(); }

    void makeManager() {
        // The old manager has to be gone before the new one is built. Assigning alone would
        // construct the second while the first was still alive on the same folders.
        manager.reset();
        manager = std::make_unique<DockProxyManager>(launcher, executor, timers, logger.logger, paths,
                                                     [] { return std::string("zh-Hans"); },
                                                     ActivationServices{windows, control, [] { return false; }, ::getpid()});
        // Lines read "close <key>", "focus <key>" and so on. A message with a callback of its own
        // is logged under that name, the others under the name of their kind. A new manager starts
        // without callbacks, so they are set each time.
        manager->setOnCloseAppRequested([this](const std::string& key) { events.push_back("close " + key); });
        manager->setOnFocusAppRequested([this](const std::string& key) { events.push_back("focus " + key); });
        manager->setOnProxyConnected([this](const std::string& key) { events.push_back("connected " + key); });
        manager->setOnOpenMainPanel([this] { events.push_back("mainPanel"); });
        manager->setOnProxyControlMessage([this](const std::string& key, const ProxyToParentControl& message) {
            events.push_back(std::string(kindName(message.kind)) + " " + key);
        });
    }

    // Runs the main loop until `done` holds (what the server's threads post arrives in its time).
    template <typename Done>
    bool runUntil(Done done) {
        // Real time, since the server's threads do not follow the manual clock. The limit is only
        // reached when something fails.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Sleeps only when nothing was waiting, so a run of posted work is handled without
            // pauses.
            if (executor.runPending() == 0) std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    bool sawEvent(const std::string& event) {
        // Searches the whole history: a line from an earlier connection would satisfy the wait at
        // once, so a test that repeats an event must clear `events` first.
        return runUntil([&] { return std::find(events.begin(), events.end(), event) != events.end(); });
    }
    std::unique_ptr<ProxyEnd> connect(const std::string& appKey, std::uint64_t generation) {
        auto end = std::make_unique<ProxyEnd>(manager->ipcServer().socketPath(), appKey, generation);
        // Returns once the manager has handled the connection, so messages sent afterwards come
        // from a proxy it already knows.
        EXPECT_TRUE(sawEvent("connected " + appKey));
        return end;
    }
    static ProxyToParentControl message(ProxyToParentControl::Kind kind, std::optional<std::uint64_t> generation = {}) {
        ProxyToParentControl m;
        m.kind = kind;
        m.generation = generation;
        // These two kinds concern one window and so need an id; the others go without.
        if (kind == ProxyToParentControl::Kind::requestKeyframe || kind == ProxyToParentControl::Kind::windowClosedByUser)
            m.windowID = 5;
        return m;
    }
    bool slotGone(const DockProxyManager::ProxySlot& slot) const {
        // Both the folder and the desktop entry must be gone; either one alone would be a
        // leftover.
        return !std::filesystem::exists(slot.slotDir) && !std::filesystem::exists(slot.desktopFile);
    }

    test::TempDir root;
    DockProxyPaths paths{root / "cache/quorvi/DockProxies", root / "data/applications"};
    ipctest::TestLogger logger;
    FakeProxyLauncher launcher;
    platform::FakeWindowServer windows;
    platform::FakeWindowControl control;
    ManualExecutor executor;
    ManualTimers timers;
    std::vector<std::string> events;
    // Declared last and so destroyed first, while the fakes, the logger and `events`, which its
    // callbacks write to, still exist.
    std::unique_ptr<DockProxyManager> manager;
};

TEST_F(DockProxyManagerTest, LaunchBuildsTheIdentityFilesAndCommandLine) {
    // Set before any proxy exists: the badge is kept for the key and goes into the command line of
    // its launch.
    manager->updateBadge("A1B2::win-42", "3");
    ASSERT_TRUE(manager->ensureDockIcon("A1B2::win-42", "Notes: draft", solid(Qt::red)));
    const auto slot = manager->proxy("A1B2::win-42");
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->generation, 1u);
    EXPECT_EQ(slot->identity, "quorvi-proxy-A1B2__win-42-g1");
    EXPECT_EQ(slot->slotDir, paths.cacheRoot / "A1B2__win-42-g1");
    EXPECT_EQ(slot->desktopFile, paths.applicationsDir / "quorvi-proxy-A1B2__win-42-g1.desktop");
    EXPECT_EQ(QImage(QString::fromStdString(slot->iconPath.string())).pixelColor(3, 3), QColor(Qt::red));
    // The entry carries the cleaned title, not the one passed in, and so does the command line
    // below.
    EXPECT_EQ(readFile(slot->desktopFile),
              DockProxyIdentity::desktopEntry(slot->identity, "Notes\xEF\xBC\x9A draft", slot->iconPath,
                                              "/opt/quorvi/bin/quorvi"));

    ASSERT_EQ(launcher.launches.size(), 1u);
    const auto& words = launcher.launches[0].arguments;
    EXPECT_EQ(launcher.launches[0].executable, "/opt/quorvi/bin/quorvi");
    EXPECT_EQ(words, DockProxyIdentity::launchArguments({"A1B2::win-42", "Notes\xEF\xBC\x9A draft",
                                                         slot->iconPath.string(), ::getpid(), "3", 1,
                                                         manager->ipcServer().socketPath(), "zh-Hans"}));
    EXPECT_TRUE(manager->hasRunningProxy("A1B2::win-42"));
}

// Generations are shared by all keys and follow the launch order: b gets 1, a gets 2 and c gets 3.
// With c removed and b's process ended, only a is left, still under generation 2.
TEST_F(DockProxyManagerTest, RunningProxiesListTheLaunchesWhoseProcessRunsByAppKey) {
    launcher.nextPID = 4101;
    ASSERT_TRUE(manager->ensureDockIcon("S::b", "B", solid(Qt::red)));
    launcher.nextPID = 4102;
    ASSERT_TRUE(manager->ensureDockIcon("S::a", "A", solid(Qt::red)));
    launcher.nextPID = 4103;
    ASSERT_TRUE(manager->ensureDockIcon("S::c", "C", solid(Qt::red)));
    manager->removeDockIcon("S::c");
    launcher.exit(0);  // S::b's process ended by itself
    const auto running = manager->runningProxies();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].appKey, "S::a");
    EXPECT_EQ(running[0].pid, 4102);
    EXPECT_EQ(running[0].generation, 2u);
    EXPECT_EQ(running[0].identity, "quorvi-proxy-S__a-g2");
}

TEST_F(DockProxyManagerTest, GenerationsStayUsedByAFailedLaunch) {
    ASSERT_TRUE(manager->ensureDockIcon("s::a", "A", solid(Qt::blue)));
    // The failed launch has already taken generation 2 and written its files. The files are
    // removed but the number is not given back, so the next try gets 3.
    launcher.failNext = true;
    EXPECT_FALSE(manager->ensureDockIcon("s::b", "B", solid(Qt::blue)));
    EXPECT_FALSE(manager->proxy("s::b"));
    EXPECT_FALSE(std::filesystem::exists(paths.cacheRoot / "s__b-g2"));
    EXPECT_FALSE(std::filesystem::exists(paths.applicationsDir / "quorvi-proxy-s__b-g2.desktop"));
    ASSERT_TRUE(manager->ensureDockIcon("s::b", "B", solid(Qt::blue)));
    EXPECT_EQ(manager->proxy("s::a")->generation, 1u);
    EXPECT_EQ(manager->proxy("s::b")->generation, 3u);

    // Without an executable nothing is made and no generation is used.
    launcher.executablePath.reset();
    EXPECT_FALSE(manager->ensureDockIcon("s::c", "C", solid(Qt::blue)));
    launcher.executablePath = "/q";
    ASSERT_TRUE(manager->ensureDockIcon("s::c", "C", solid(Qt::blue)));
    EXPECT_EQ(manager->proxy("s::c")->generation, 4u);
}

TEST_F(DockProxyManagerTest, AnAppKeyPastAFileNamesLengthStillLaunches) {
    // 309 characters. File names use the safe key, cut at 100, while the command line must carry
    // the key whole, because messages are matched by it.
    const std::string key = "session::" + std::string(300, 'w');
    ASSERT_TRUE(manager->ensureDockIcon(key, "Long", solid(Qt::green)));
    const auto slot = manager->proxy(key);
    ASSERT_TRUE(slot);
    EXPECT_TRUE(std::filesystem::exists(slot->desktopFile));
    EXPECT_EQ(argument(launcher.launches[0].arguments, "--app-key"), key);
}

TEST_F(DockProxyManagerTest, TitleChangesRelaunchOnceAfterTheDebounce) {
    ASSERT_TRUE(manager->ensureDockIcon("s::k", "First", solid(Qt::red)));
    const auto first = *manager->proxy("s::k");
    auto oldEnd = connect("s::k", 1);

    // The same cleaned title changes nothing.
    EXPECT_TRUE(manager->ensureDockIcon("s::k", " First\n", solid(Qt::red)));
    manager->updateTitle("Second", "s::k");
    timers.advance(200ms);
    // Starts the wait of 350 ms afresh. The relaunch therefore comes at 550 ms, not at 350, and
    // uses the latest title; "Second" is never launched.
    manager->updateTitle("Third", "s::k");
    timers.advance(349ms);
    EXPECT_EQ(launcher.launches.size(), 1u);
    timers.advance(1ms);
    ASSERT_EQ(launcher.launches.size(), 2u);
    const auto second = *manager->proxy("s::k");
    EXPECT_EQ(second.generation, 2u);
    EXPECT_EQ(second.title, "Third");
    // Each generation has its own folder, so removing the old launch's files later cannot touch
    // the new one's.
    EXPECT_NE(second.slotDir, first.slotDir);
    EXPECT_EQ(argument(launcher.launches[1].arguments, "--title"), "Third");

    // The old process is asked to end 0.12 s later, its files go.
    timers.advance(119ms);
    EXPECT_EQ(launcher.launches[0].process->terminateRequests, 0);
    EXPECT_TRUE(std::filesystem::exists(first.desktopFile));
    timers.advance(1ms);
    EXPECT_EQ(launcher.launches[0].process->terminateRequests, 1);
    EXPECT_TRUE(slotGone(first));
    EXPECT_TRUE(std::filesystem::exists(second.desktopFile));

    // The old proxy's willTerminate and exit touch nothing of its successor.
    oldEnd->send(message(ProxyToParentControl::Kind::willTerminate, 1));
    // Sent second on the same connection as a marker. Once it has been reported, the willTerminate
    // before it has been handled too, so the missing "close" below is a real result and not just a
    // late one.
    oldEnd->send(message(ProxyToParentControl::Kind::requestKeyframe));
    ASSERT_TRUE(sawEvent("requestKeyframe s::k"));
    launcher.exit(0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "close s::k"), 0);
    EXPECT_EQ(manager->proxy("s::k")->generation, 2u);
    EXPECT_EQ(launcher.launches[1].process->terminateRequests, 0);
}

TEST_F(DockProxyManagerTest, BoundWindowsKeepTheTitle) {
    ASSERT_TRUE(manager->ensureDockIcon("s::k", "First", solid(Qt::red)));
    // A key with bound windows is not relaunched for a new title, since that would replace the
    // process showing them.
    manager->noteWindowBound(7, "s::k");
    manager->noteWindowBound(7, "s::k");
    EXPECT_EQ(manager->activeWindowsByAppKey().at("s::k").size(), 1u);
    EXPECT_TRUE(manager->ensureDockIcon("s::k", "Second", solid(Qt::red)));
    // Bound between the change and its run: dropped as well.
    ASSERT_TRUE(manager->ensureDockIcon("s::j", "One", solid(Qt::red)));
    manager->updateTitle("Two", "s::j");
    // The binding is looked at again when the wait runs out, not only when the title changes.
    manager->noteWindowBound(9, "s::j");
    timers.advance(5s);
    // Just the first launch of each key.
    EXPECT_EQ(launcher.launches.size(), 2u);
    EXPECT_EQ(manager->proxy("s::k")->title, "First");
    EXPECT_EQ(manager->proxy("s::j")->title, "One");
}

TEST_F(DockProxyManagerTest, IconUpdatesWriteANewFileAndRetireTheOld) {
    ASSERT_TRUE(manager->ensureDockIcon("s::k", "Notes", solid(Qt::red)));
    const auto launched = *manager->proxy("s::k");
    manager->updateIcon(solid(Qt::blue), "s::k");
    const auto updated = *manager->proxy("s::k");
    // The update goes to a new file in the same folder, and the desktop entry is rewritten to
    // point to it. The old file stays readable for 500 ms for whoever still holds its path.
    EXPECT_NE(updated.iconPath, launched.iconPath);
    EXPECT_EQ(updated.iconPath.parent_path(), launched.slotDir);
    EXPECT_TRUE(updated.iconPath.filename().string().starts_with("icon-"));
    EXPECT_EQ(QImage(QString::fromStdString(updated.iconPath.string())).pixelColor(1, 1), QColor(Qt::blue));
    EXPECT_NE(readFile(updated.desktopFile).find("\nIcon=" + updated.iconPath.string() + "\n"), std::string::npos);
    // No client has connected, so the message waits in the server's queue for this key.
    const auto pending = manager->ipcServer().snapshot().pending.at("s::k").controls;
    EXPECT_EQ(pending, std::vector<std::string>{"updateIcon"});

    timers.advance(499ms);
    EXPECT_TRUE(std::filesystem::exists(launched.iconPath));
    timers.advance(1ms);
    EXPECT_FALSE(std::filesystem::exists(launched.iconPath));
    EXPECT_TRUE(std::filesystem::exists(updated.iconPath));

    // Without a running proxy the icon is only kept (the next launch shows it).
    manager->updateIcon(solid(Qt::green), "s::none");
    EXPECT_FALSE(manager->ipcServer().snapshot().pending.contains("s::none"));
}

TEST_F(DockProxyManagerTest, TheProxysMessagesReachTheirCallbacks) {
    ASSERT_TRUE(manager->ensureDockIcon("s::k", "Notes", solid(Qt::red)));
    auto end = connect("s::k", 1);
    end->send(message(ProxyToParentControl::Kind::reopenRequested));
    end->send(message(ProxyToParentControl::Kind::openMainPanel));
    end->send(message(ProxyToParentControl::Kind::windowClosedByUser));
    // Waiting for the last message is enough, as they arrive in the order sent. The exact list
    // below also shows that the first two reach their own callbacks and are not reported a second
    // time under the name of their kind.
    ASSERT_TRUE(sawEvent("windowClosedByUser s::k"));
    EXPECT_EQ(events, (std::vector<std::string>{"connected s::k", "focus s::k", "mainPanel", "windowClosedByUser s::k"}));
}

// Each way of ending a proxy, by what it leaves behind.
TEST_F(DockProxyManagerTest, RemoveDockIconEndsWithoutACallback) {
    ASSERT_TRUE(manager->ensureDockIcon("s::k", "Notes", solid(Qt::red)));
    manager->noteWindowBound(3, "s::k");
    const auto slot = *manager->proxy("s::k");
    manager->updateTitle("Later", "s::k");
    manager->removeDockIcon("s::k");
    // Asked to end at once; the delay of 120 ms belongs to a relaunch.
    EXPECT_EQ(launcher.launches[0].process->terminateRequests, 1);
    EXPECT_TRUE(slotGone(slot));
    EXPECT_FALSE(manager->activeWindowsByAppKey().contains("s::k"));
    EXPECT_FALSE(manager->ipcServer().snapshot().pending.contains("s::k"));
    timers.advance(5s);  // the pending title went with it
    // The process ends after its entry is gone, so its exit is not taken for the application
    // closing.
    launcher.exit(0);
    executor.runPending();
    EXPECT_EQ(launcher.launches.size(), 1u);
    EXPECT_TRUE(events.empty());
}

TEST_F(DockProxyManagerTest, WillTerminateOfTheCurrentProxyEndsItOnce) {
    // A willTerminate without a generation counts as coming from the current proxy. With one, it
    // must match, as the title test shows with a replaced launch.
    for (std::optional<std::uint64_t> generation : {std::optional<std::uint64_t>(1), std::optional<std::uint64_t>()}) {
        SCOPED_TRACE(generation ? "with its generation" : "without a generation");
        // A new manager counts generations from 1 again, which both the connection and the message
        // of each round depend on.
        makeManager();
        events.clear();
        // Makes index 0 this round's launch.
        launcher.launches.clear();
        ASSERT_TRUE(manager->ensureDockIcon("s::k", "Notes", solid(Qt::red)));
        const auto slot = *manager->proxy("s::k");
        manager->noteWindowBound(3, "s::k");
        auto end = connect("s::k", 1);
        end->send(message(ProxyToParentControl::Kind::willTerminate, generation));
        ASSERT_TRUE(sawEvent("close s::k"));
        // The proxy has announced its own end, so only its files, channel and bindings are cleared
        // away.
        EXPECT_EQ(launcher.launches[0].process->terminateRequests, 0);
        EXPECT_TRUE(slotGone(slot));
        EXPECT_FALSE(manager->proxy("s::k"));
        EXPECT_FALSE(manager->ipcServer().hasChannel("s::k"));
        EXPECT_FALSE(manager->activeWindowsByAppKey().contains("s::k"));
        launcher.exit(0);  // the exit that follows finds no entry
        EXPECT_EQ(std::count(events.begin(), events.end(), "close s::k"), 1);
    }
}

TEST_F(DockProxyManagerTest, AnExitOfTheCurrentProxyClosesItsApplication) {
    ASSERT_TRUE(manager->ensureDockIcon("s::k", "Notes", solid(Qt::red)));
    const auto slot = *manager->proxy("s::k");
    // The exit is handled inside this call, so the event can be checked without running the
    // executor.
    launcher.exit(0);
    EXPECT_EQ(events, std::vector<std::string>{"close s::k"});
    EXPECT_TRUE(slotGone(slot));
    EXPECT_FALSE(manager->hasRunningProxy("s::k"));
    // A relaunch gets the next generation.
    ASSERT_TRUE(manager->ensureDockIcon("s::k", "Notes", solid(Qt::red)));
    EXPECT_EQ(manager->proxy("s::k")->generation, 2u);
}

TEST_F(DockProxyManagerTest, TerminateAllLeavesNoFiles) {
    ASSERT_TRUE(manager->ensureDockIcon("s::a", "A", solid(Qt::red)));
    ASSERT_TRUE(manager->ensureDockIcon("s::b", "B", solid(Qt::red)));
    manager->updateTitle("B2", "s::b");
    // The relaunch came at 350 ms and the replaced process would be asked to end at 470 ms. At 400
    // ms that is still to come, so terminateAll has three processes to deal with: a, the old b and
    // the new b.
    timers.advance(400ms);  // relaunched; the replaced one not yet asked to end
    ASSERT_EQ(launcher.launches.size(), 3u);
    manager->terminateAll();
    for (const auto& launch : launcher.launches) EXPECT_EQ(launch.process->terminateRequests, 1);
    // The cache folder goes altogether, but the applications folder stays, as other programs'
    // entries live there too.
    EXPECT_FALSE(std::filesystem::exists(paths.cacheRoot));
    EXPECT_TRUE(std::filesystem::is_empty(paths.applicationsDir));
    EXPECT_FALSE(manager->ipcServer().isListening());
    // Runs whatever timers are left and then reports the exits: none of them may come back as a
    // "close" after the shutdown.
    timers.advance(5s);
    for (std::size_t i = 0; i < launcher.launches.size(); ++i) launcher.exit(i);
    EXPECT_TRUE(events.empty());
}

TEST_F(DockProxyManagerTest, StartUpSweepsWhatAnEarlierRunLeft) {
    ASSERT_TRUE(manager->ensureDockIcon("s::a", "A", solid(Qt::red)));
    const auto left = *manager->proxy("s::a");
    // Has the file name of a proxy's entry but not the mark inside; the next file has the mark but
    // another name. Both survive, so the sweep removes an entry only when name and mark agree.
    const auto foreign = paths.applicationsDir / "quorvi-proxy-someone-else.desktop";
    std::ofstream(foreign) << "[Desktop Entry]\nType=Application\nName=x\n";
    const auto other = paths.applicationsDir / "org.example.App.desktop";
    std::ofstream(other) << DockProxyIdentity::desktopEntry("x", "x", "/x.png", "/x");
    makeManager();  // as a crashed run's successor would
    EXPECT_FALSE(std::filesystem::exists(left.desktopFile));
    EXPECT_TRUE(std::filesystem::exists(foreign));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::exists(paths.cacheRoot));
    // The cache folder belongs to the manager alone, so it is emptied without looking at marks.
    EXPECT_TRUE(std::filesystem::is_empty(paths.cacheRoot));
}

}  // namespace
}  // namespace quorvi::app
