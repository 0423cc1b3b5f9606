// The sharing manager's engine start over the real capture engines on an X server: the window's
// stream begins with a keyframe of its id, sized twice its points.
#include "app/capture/ScreenCaptureEngineFactory.hpp"
#include "app/platform/linux/X11WindowControl.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "app/platform/linux/XConnection.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/sharing/MultiWindowCaptureManager.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/x11platform/WaitableList.hpp"
#include "tests/app/x11platform/XRig.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;

class SilentAudio final : public HostAudioScopeApi {
public:
    void updateScope(bool, std::set<std::string>) override {}
    void setNetworkTier(StreamNetworkTier) override {}
    void setOnEncodedAudio(std::function<void(EncodedAudioPacket)>) override {}
    void stop() override {}
};

struct Frame {
    std::uint8_t flags = 0;
    std::uint32_t windowID = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

TEST(SharingManagerX11, StartedEngineSendsAKeyframeOfTheWindowAtTwiceItsPoints) {
    auto conn = platform::XConnection::open();
    ASSERT_TRUE(conn);
    platform::X11WindowServer server(*conn);
    platform::X11WindowControl control(*conn);
    sharing::AXWindowLookup accessibility(server, control);
    X11ScreenCaptureEngineFactory engines;
    SilentAudio audio;
    ManualExecutor main;
    ManualTimers timers;
    const auto logDir = std::filesystem::temp_directory_path() / ("sharing-x11-" + std::to_string(::getpid()));
    QuorviLogger logger(logDir / "quorvi.log");
    auto manager = std::make_unique<MultiWindowCaptureManager>(MultiWindowCaptureManager::Dependencies{
        .mainThread = main,
        .timers = timers,
        .engines = engines,
        .audio = audio,
        .windows = server,
        .accessibility = accessibility,
        .logger = logger,
        .hostName = "host"});
    xtest::WaitableList<Frame> frames;
    manager->setOnEncodedFrame([&](std::uint8_t, std::uint8_t flags, std::uint32_t id, std::uint64_t, std::uint16_t w,
                                   std::uint16_t h, std::span<const std::uint8_t> data) {
        EXPECT_FALSE(data.empty());
        frames.push({flags, id, w, h});
    });

    xtest::XWin shared({"--title", "shared", "--geometry", "320x240+60+50", "--bars"});
    ASSERT_TRUE(shared.id());
    platform::WindowInfo info;
    ASSERT_TRUE(xtest::waitFor([&] {
        const auto list = server.snapshot({.onlyWindow = shared.id()});
        if (list.empty() || !list.front().viewable) return false;
        info = list.front();
        return true;
    }));

    std::optional<CaptureStartResult> started;
    manager->startEngine(info, true, [&](CaptureStartResult r) { started = std::move(r); });
    ASSERT_TRUE(xtest::waitFor([&] {
        main.runPending();
        return started.has_value();
    }, 20s)) << "the start did not end";
    ASSERT_TRUE(*started);
    EXPECT_TRUE(manager->engines().contains(shared.id()));

    ASSERT_TRUE(frames.waitCount(1, 20000ms)) << "no frame";
    const Frame first = frames.all().front();
    EXPECT_EQ(first.flags & 1, 1) << "the first frame is a keyframe";
    EXPECT_EQ(first.windowID, shared.id());
    EXPECT_EQ(first.width, 2 * 320);
    EXPECT_EQ(first.height, 2 * 240);

    manager->stopAll();
    manager.reset();
    std::filesystem::remove_all(logDir);
}

}  // namespace
}  // namespace quorvi::app
