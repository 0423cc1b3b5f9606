// Dock proxy processes, timed end to end with the real manager, launcher and quorvi --dock-proxy
// on the offscreen platform:
//  - launch: ensureDockIcon to the proxy's hello (p50, p90), beside the anchor: a bare Qt program
//    spawned the same way, to its first byte on a socket, in the same run (alternating rounds);
//  - title relaunch: from the new launch to its hello with the old process gone;
//  - first picture: ensureDockIcon with the bars fixture's video sent at once, to the proxy's
//    first window shown (its window sized from the video and shown), beside the anchor spawned
//    to show a window of its own (to its first paint); and the proxy's windows in this process
//    (the same bookkeeping and window) from the first packet to the first picture on screen, the
//    rest of the way (a proxy says nothing when its first picture shows);
//  - packet read -> renderer: the proxy's video path from a read packet to its renderer's queue
//    (the router, in this process), per packet.
// Usage: bench_proxy [rounds]
#include "app/client/video/FastVideoRouter.hpp"
#include "app/client/video/VideoSurface.hpp"
#include "app/platform/linux/QtMainExecutor.hpp"
#include "app/proxy/DockProxyWindows.hpp"
#include "app/presentation/ProxyWindowController.hpp"
#include "app/platform/linux/QtTimers.hpp"
#include "app/proxy/process/DockProxyManager.hpp"
#include "app/platform/fake/FakeWindowControl.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/proxy/process/PosixProxyLauncher.hpp"
#include "tests/app/support/VideoPacketFile.hpp"
#include "tests/support/TempDir.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

namespace {

template <typename Done>
void runUntil(Done done, const char* what = "the round") {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (Clock::now() > deadline) throw std::runtime_error(std::string("timed out waiting for ") + what);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

QImage icon() {
    QImage image(256, 256, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    return image;
}

// The fixture's packets for one window, 30 a second.
std::vector<EncodedVideoPacket> readPackets(const char* path, std::uint32_t windowID) {
    std::vector<EncodedVideoPacket> packets = quorvi::app::testing::readVideoPacketFile(path);
    if (packets.empty()) throw std::runtime_error("no packets");
    for (std::size_t i = 0; i < packets.size(); ++i) {
        packets[i].windowID = windowID;
        packets[i].timestampUS = i * 33333;
    }
    return packets;
}

// A surface that takes the pictures and shows nothing.
class NullSurface final : public video::VideoSurface {
public:
    void enqueue(video::VideoSample) override {}
    void flush() override {}
    Status status() const override { return Status::ok; }
    bool isReadyForDisplay() const override { return true; }
};

// The router's cost per packet, from the read packet to its renderer's queue (microseconds).
std::vector<double> routeRounds(const std::vector<EncodedVideoPacket>& packets, int repeats) {
    auto router = video::FastVideoRouter::create(SteadyClock::system(), WallClock::system());
    router->renderer(7)->configure(std::make_shared<NullSurface>());
    std::vector<double> out;
    for (int r = 0; r < repeats; ++r) {
        for (const EncodedVideoPacket& packet : packets) {
            EncodedVideoPacket copy = packet;  // as the reader hands it on
            const auto start = Clock::now();
            if (router->routeAndEnqueue(std::move(copy))) router->markWindowSynced(7, packet.width, packet.height);
            out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        router->renderer(7)->waitUntilIdle();
    }
    router->clear();
    return out;
}

// An application that is never hidden and activates through its windows only.
class BenchApplication final : public ProxyApplicationApi {
public:
    bool isHidden() const override { return false; }
    void unhide() override {}
    bool activateFrom(std::int32_t) override { return false; }
    void activate() override {}
    bool isRunning(std::int32_t) const override { return false; }
    void yieldActivationTo(std::int32_t) override {}
};

// A proxy's windows in this process: from the first packet handed on by the reader to the first
// picture on screen (milliseconds).
double firstPictureRound(const std::vector<EncodedVideoPacket>& packets, Executor& mainThread, Timers& timers) {
    auto router = video::FastVideoRouter::create(SteadyClock::system(), WallClock::system());
    BenchApplication application;
    ProxyWindowController* made = nullptr;
    DockProxyWindows windows(
        DockProxyWindows::Services{
            .router = router,
            .makeWindow =
                [&](ProxyWindowApi::Creation creation) -> std::unique_ptr<ProxyWindowApi> {
                    auto controller = std::make_unique<ProxyWindowController>(
                        ProxyWindowController::Environment{
                            .steady = SteadyClock::system(), .timers = timers, .mainThread = mainThread},
                        std::move(creation));
                    made = controller.get();
                    return controller;
                },
            .application = &application,
        },
        "Bench");
    // At the stream's 30 a second, as a host sends it.
    const auto start = Clock::now();
    std::size_t next = 0;
    runUntil(
        [&] {
            while (next < packets.size() && Clock::now() >= start + next * std::chrono::microseconds(33333)) {
                EncodedVideoPacket copy = packets[next++];
                const std::uint32_t id = copy.windowID;
                const std::uint16_t width = copy.width, height = copy.height;
                if (router->routeAndEnqueue(std::move(copy))) windows.syncWindow(id, width, height);
            }
            return made != nullptr && made->view().surfaceWidget().shownCount() > 0;
        },
        "the first picture");
    const double elapsed = ms(Clock::now() - start);
    windows.terminate();
    return elapsed;
}

// The anchor's time from spawn to its byte on our socket; with `window`, once it painted a window.
double anchorRound(PosixProxyLauncher& launcher, const std::filesystem::path& socketPath, bool window = false) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ::unlink(socketPath.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0)
        throw std::runtime_error("anchor socket");
    bool exited = false;
    const auto start = Clock::now();
    std::vector<std::string> arguments{socketPath.string()};
    if (window) arguments.emplace_back("--window");
    auto process = launcher.launch(QUORVI_PROXY_ANCHOR, arguments, [&] { exited = true; });
    if (!process) throw std::runtime_error("anchor spawn");
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    char byte = 0;
    const bool got = fd >= 0 && ::read(fd, &byte, 1) == 1;
    const auto elapsed = Clock::now() - start;
    if (fd >= 0) ::close(fd);
    ::close(listener);
    if (!got) throw std::runtime_error("anchor byte");
    runUntil([&] { return exited; });
    return ms(elapsed);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    quorvi::test::TempDir root;
    QuorviLogger logger(root / "quorvi.log");
    platform::QtMainExecutor executor(&app);
    platform::QtTimers timers(&app);
    PosixProxyLauncher launcher(QUORVI_EXECUTABLE);
    platform::FakeWindowServer windows;  // the proxies' windows are not brought forward here
    platform::FakeWindowControl control;
    DockProxyManager manager(launcher, executor, timers, logger,
                             {root / "cache/quorvi/DockProxies", root / "data/applications"},
                             [] { return std::string("en"); }, {windows, control, [] { return false; }, ::getpid()});
    std::string connected;
    manager.setOnProxyConnected([&](const std::string& key) { connected = key; });
    std::string shownKey;
    manager.setOnProxyControlMessage([&](const std::string& key, const ProxyToParentControl& message) {
        if (message.kind == ProxyToParentControl::Kind::firstWindowShown) shownKey = key;
    });
    const std::vector<EncodedVideoPacket> bars = readPackets(QUORVI_BARS_PACKETS, 7);

    std::vector<double> launch, anchor, relaunch, shown, anchorWindow, picture;
    for (int i = 0; i < rounds; ++i) {
        anchor.push_back(anchorRound(launcher, root / "anchor.sock"));

        const std::string key = "bench::app-" + std::to_string(i);
        connected.clear();
        const auto start = Clock::now();
        if (!manager.ensureDockIcon(key, "Bench", icon())) throw std::runtime_error("launch");
        runUntil([&] { return connected == key; });
        launch.push_back(ms(Clock::now() - start));

        // A title change: timed from the new launch (after the debounce) to its hello with the
        // old process gone.
        const pid_t oldPID = manager.proxy(key)->pid;
        connected.clear();
        manager.updateTitle("Bench " + std::to_string(i), key);
        runUntil([&] { return manager.proxy(key)->generation != 0 && manager.proxy(key)->pid != oldPID; });
        const auto relaunched = Clock::now();
        runUntil([&] { return connected == key && ::kill(oldPID, 0) != 0; });
        relaunch.push_back(ms(Clock::now() - relaunched));

        const pid_t pid = manager.proxy(key)->pid;
        manager.removeDockIcon(key);
        runUntil([&] { return ::kill(pid, 0) != 0; });

        // The first picture: the video goes out with the launch, kept until the proxy connects.
        anchorWindow.push_back(anchorRound(launcher, root / "anchor.sock", true));
        const std::string pictured = "bench::picture-" + std::to_string(i);
        shownKey.clear();
        const auto pictureStart = Clock::now();
        if (!manager.ensureDockIcon(pictured, "Bench", icon())) throw std::runtime_error("launch");
        for (const EncodedVideoPacket& packet : bars)
            manager.ipcServer().sendVideoPacket(std::make_shared<EncodedVideoPacket>(packet), pictured, std::nullopt);
        runUntil([&] { return shownKey == pictured; }, "the window shown");
        shown.push_back(ms(Clock::now() - pictureStart));
        const pid_t picturedPID = manager.proxy(pictured)->pid;
        manager.removeDockIcon(pictured);
        runUntil([&] { return ::kill(picturedPID, 0) != 0; });

        picture.push_back(firstPictureRound(bars, executor, timers));
    }
    manager.terminateAll();
    const std::vector<double> route = routeRounds(bars, 50);

    std::printf("rounds %d\n", rounds);
    std::printf("ensureDockIcon -> hello      p50 %7.1f ms  p90 %7.1f ms\n", percentile(launch, 0.5),
                percentile(launch, 0.9));
    std::printf("anchor spawn -> first byte   p50 %7.1f ms  p90 %7.1f ms\n", percentile(anchor, 0.5),
                percentile(anchor, 0.9));
    std::printf("ratio (p50)                  %7.2f\n", percentile(launch, 0.5) / percentile(anchor, 0.5));
    std::printf("title relaunch -> hello, old gone  p50 %7.1f ms  p90 %7.1f ms\n", percentile(relaunch, 0.5),
                percentile(relaunch, 0.9));
    std::printf("ensureDockIcon -> window shown  p50 %7.1f ms  p90 %7.1f ms\n", percentile(shown, 0.5),
                percentile(shown, 0.9));
    std::printf("anchor spawn -> window painted  p50 %7.1f ms  p90 %7.1f ms\n", percentile(anchorWindow, 0.5),
                percentile(anchorWindow, 0.9));
    std::printf("ratio (p50)                     %7.2f\n", percentile(shown, 0.5) / percentile(anchorWindow, 0.5));
    std::printf("first packet -> first picture   p50 %7.1f ms  p90 %7.1f ms  (in this process)\n",
                percentile(picture, 0.5), percentile(picture, 0.9));
    std::printf("ensureDockIcon -> first picture p50 %7.1f ms  (window shown + first packet to picture)\n",
                percentile(shown, 0.5) + percentile(picture, 0.5));
    std::printf("packet read -> renderer         p50 %7.2f us  p99 %7.2f us  (%zu packets)\n", percentile(route, 0.5),
                percentile(route, 0.99), route.size());
    return 0;
}
