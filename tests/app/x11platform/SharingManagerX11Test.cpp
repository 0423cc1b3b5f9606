// The sharing manager over the real capture engines on an X server: a started window's stream
// begins with a keyframe of its id, sized twice its points; a popover's transparent margins come
// back as its content inset, which reaches the input side and moves the popover in the topology.
#include "app/capture/ScreenCaptureEngineFactory.hpp"
#include "app/platform/linux/X11WindowControl.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "app/platform/linux/XConnection.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/sharing/MultiWindowCaptureManager.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/sharing/CountingAudio.hpp"
#include "tests/app/x11platform/WaitableList.hpp"
#include "tests/app/x11platform/XRig.hpp"

#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;

// What the frame handler keeps of an encoded frame; the bytes themselves are not stored. Bit 0 of
// flags marks a keyframe.
struct Frame {
    std::uint8_t flags = 0;
    std::uint32_t windowID = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

// Runs the manager over a real window server and real engines, but with a hand-driven executor and
// hand-driven timers. Work queued on main_ runs when a test calls runPending, so a wait for such
// work has to pump it.
class SharingManagerX11 : public ::testing::Test {
protected:
    SharingManagerX11()
        : conn_(platform::XConnection::open()),
          logger_(logDir_ / "quorvi.log") {}
    // The connection may have failed to open, so it is checked before it is dereferenced. The
    // lookup is built from server and control, and the manager from all of them, which fixes the
    // order here.
    void SetUp() override {
        ASSERT_TRUE(conn_);
        server_ = std::make_unique<platform::X11WindowServer>(*conn_);
        control_ = std::make_unique<platform::X11WindowControl>(*conn_);
        accessibility_ = std::make_unique<sharing::AXWindowLookup>(*server_, *control_);
        manager_ = std::make_unique<MultiWindowCaptureManager>(MultiWindowCaptureManager::Dependencies{
            .mainThread = main_,
            .timers = timers_,
            .engines = engines_,
            .audio = audio_,
            .windows = *server_,
            .accessibility = *accessibility_,
            .logger = logger_,
            .hostName = "host"});
    }
    void TearDown() override {
        // A failed assertion in SetUp still leads here, with no manager made. Otherwise the
        // engines are stopped first, while the connection and the recording lists still exist.
        if (manager_) manager_->stopAll();
        manager_.reset();
    }
    // Polls until the server lists the window as viewable, since mapping is asynchronous. On a
    // timeout the test is marked failed but goes on with a default WindowInfo.
    platform::WindowInfo info(std::uint32_t id) {
        platform::WindowInfo found;
        EXPECT_TRUE(xtest::waitFor([&] {
            const auto list = server_->snapshot({.onlyWindow = id});
            if (list.empty() || !list.front().viewable) return false;
            found = list.front();
            return true;
        })) << "window " << xtest::hex(id) << " is not shown";
        return found;
    }
    // Turns the callback of startEngine into a return value by pumping main_ until the callback
    // has run. If it never runs, a made-up error comes back, so the caller's ASSERT_TRUE fails
    // too.
    CaptureStartResult start(const platform::WindowInfo& w, bool normal) {
        std::optional<CaptureStartResult> started;
        manager_->startEngine(w, normal, [&](CaptureStartResult r) { started = std::move(r); });
        EXPECT_TRUE(xtest::waitFor([&] {
            main_.runPending();
            return started.has_value();
        }, 20s)) << "the start did not end";
        return started.value_or(std::unexpected(CaptureStartError{"test", 0}));
    }

    // Server and control are built over this connection. Being declared before them, it is
    // destroyed after them.
    std::unique_ptr<platform::XConnection> conn_;
    std::unique_ptr<platform::X11WindowServer> server_;
    std::unique_ptr<platform::X11WindowControl> control_;
    std::unique_ptr<sharing::AXWindowLookup> accessibility_;
    X11ScreenCaptureEngineFactory engines_;
    sharing::testing_support::CountingAudio audio_;
    ManualExecutor main_;
    ManualTimers timers_;
    // Declared before the logger, so the logger's writer has ended before the folder goes.
    test::TempDir logDir_;
    QuorviLogger logger_;
    // What the manager's handlers record: they outlive the manager, whose engines call the frame
    // handler from their own threads until they have stopped.
    xtest::WaitableList<Frame> frames_;
    // These two lists have no lock, unlike frames_, so their handlers must run on the test's
    // thread, inside publishTopology or runPending.
    std::vector<std::vector<WindowTopologyItem>> sent_;
    std::vector<std::tuple<std::uint32_t, double, double>> insets_;
    std::unique_ptr<MultiWindowCaptureManager> manager_;
};

TEST_F(SharingManagerX11, StartedEngineSendsAKeyframeOfTheWindowAtTwiceItsPoints) {
    auto& frames = frames_;
    // Set before the engine starts, so the first frame cannot slip past unrecorded.
    manager_->setOnEncodedFrame([this](std::uint8_t, std::uint8_t flags, std::uint32_t id, std::uint64_t,
                                    std::uint16_t w, std::uint16_t h, std::span<const std::uint8_t> data) {
        EXPECT_FALSE(data.empty());
        frames_.push({flags, id, w, h});
    });
    xtest::XWin shared({"--title", "shared", "--geometry", "320x240+60+50", "--bars"});
    ASSERT_TRUE(shared.id());
    ASSERT_TRUE(start(info(shared.id()), true));
    EXPECT_TRUE(manager_->engines().contains(shared.id()));

    // Nothing is pumped here: the frames arrive from the engine's threads, and the list wakes the
    // waiting test.
    ASSERT_TRUE(frames.waitCount(1, 20000ms)) << "no frame";
    const Frame first = frames.all().front();
    EXPECT_EQ(first.flags & 1, 1) << "the first frame is a keyframe";
    EXPECT_EQ(first.windowID, shared.id());
    // The window is 320x240 points, so the frame is 640x480 pixels.
    EXPECT_EQ(first.width, 2 * 320);
    EXPECT_EQ(first.height, 2 * 240);
}

TEST_F(SharingManagerX11, PopoverMarginsBecomeItsInsetInTheTopology) {
    xtest::XWin main({"--title", "editor", "--class", "demo,Demo", "--geometry", "640x400+100+80"});
    // The window is 224x154 with a margin of 12 on each side, which leaves 200x130 of visible
    // content.
    xtest::XWin popup({"--title", "menu", "--type", "popup_menu", "--override-redirect", "--argb", "--geometry",
                       "224x154+300+200", "--fill", "FF30A050", "--margin", "12"});
    ASSERT_TRUE(main.id() && popup.id());
    const auto mainInfo = info(main.id());
    const auto popupInfo = info(popup.id());
    const sharing::OwningApplication owner{.bundleIdentifier = "demo", .pid = mainInfo.pid.value_or(0),
                                           .applicationName = "Demo"};
    // The state that sharing an app would build up is put in by hand: the shared bundle, its
    // primary window and both windows with their owner. The popover needs the primary window as
    // its parent in the topology.
    manager_->sharedBundleIDs() = {"demo"};
    manager_->primaryWindowByBundle()["demo"] = main.id();
    manager_->lastAppWindows() = {{.info = mainInfo, .owner = owner}, {.info = popupInfo, .owner = owner}};

    auto& sent = sent_;
    manager_->setOnTopologyChanged([this](const std::vector<WindowTopologyItem>& items) { sent_.push_back(items); });
    auto& insets = insets_;
    manager_->setOnWindowContentInset(
        [this](std::uint32_t id, double x, double y) { insets_.emplace_back(id, x, y); });
    // Publishes once before any inset is known. A second entry in sent therefore shows that the
    // topology went out again after the engine started.
    manager_->publishTopology(manager_->lastAppWindows(), {}, false);
    ASSERT_EQ(sent.size(), 1u);

    ASSERT_TRUE(start(popupInfo, false));
    // Paints the same colour again, so the window draws something after its engine has started.
    ASSERT_TRUE(popup.command("fill FF30A050"));
    ASSERT_TRUE(xtest::waitFor([&] {
        main_.runPending();
        // Both are awaited, as the checks below read the inset and the topology published after
        // the first one.
        return !insets.empty() && sent.size() >= 2;
    }, 20s)) << "no inset report came back";
    EXPECT_EQ(insets.front(), std::make_tuple(popup.id(), 12.0, 12.0));
    const auto& items = sent.back();
    const auto it = std::find_if(items.begin(), items.end(),
                                 [&](const WindowTopologyItem& i) { return i.window_id == popup.id(); });
    ASSERT_NE(it, items.end());
    EXPECT_EQ(it->kind, 2);
    EXPECT_EQ(it->parent_window_id, main.id());
    // The inset is added to the distance between the two windows. At the requested positions that
    // is 12 + 300 - 100 = 212 across and 12 + 200 - 80 = 132 down. The real bounds are used
    // because a window manager may place the main window elsewhere.
    EXPECT_EQ(it->rel_x, static_cast<float>(12 + popupInfo.bounds.x - mainInfo.bounds.x));
    EXPECT_EQ(it->rel_y, static_cast<float>(12 + popupInfo.bounds.y - mainInfo.bounds.y));
    // The margins are taken off both sides: 224 - 24 = 200 and 154 - 24 = 130.
    EXPECT_EQ(it->width, 200.0f);
    EXPECT_EQ(it->height, 130.0f);
}

}  // namespace
}  // namespace quorvi::app
