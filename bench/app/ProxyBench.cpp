// Dock proxy processes, timed end to end with the real manager, launcher and quorvi --dock-proxy
// on the offscreen platform:
//  - launch: ensureDockIcon to the proxy's hello (p50, p90), beside the anchor: a bare Qt program
//    spawned the same way, to its first byte on a socket, in the same run (alternating rounds);
//  - title relaunch: from the new launch to its hello with the old process gone.
// Usage: bench_proxy [rounds]
#include "app/platform/linux/QtMainExecutor.hpp"
#include "app/platform/linux/QtTimers.hpp"
#include "app/proxy/process/DockProxyManager.hpp"
#include "app/proxy/process/PosixProxyLauncher.hpp"
#include "tests/support/TempDir.hpp"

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
void runUntil(Done done) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (Clock::now() > deadline) throw std::runtime_error("timed out");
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

// The anchor's time from spawn to its byte on our socket.
double anchorRound(PosixProxyLauncher& launcher, const std::filesystem::path& socketPath) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ::unlink(socketPath.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0)
        throw std::runtime_error("anchor socket");
    bool exited = false;
    const auto start = Clock::now();
    auto process = launcher.launch(QUORVI_PROXY_ANCHOR, {socketPath.string()}, [&] { exited = true; });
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
    QCoreApplication app(argc, argv);
    quorvi::test::TempDir root;
    QuorviLogger logger(root / "quorvi.log");
    platform::QtMainExecutor executor(&app);
    platform::QtTimers timers(&app);
    PosixProxyLauncher launcher(QUORVI_EXECUTABLE);
    DockProxyManager manager(launcher, executor, timers, logger,
                             {root / "cache/quorvi/DockProxies", root / "data/applications"},
                             [] { return std::string("en"); });
    std::string connected;
    manager.setOnProxyConnected([&](const std::string& key) { connected = key; });

    std::vector<double> launch, anchor, relaunch;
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
    }
    manager.terminateAll();

    std::printf("rounds %d\n", rounds);
    std::printf("ensureDockIcon -> hello      p50 %7.1f ms  p90 %7.1f ms\n", percentile(launch, 0.5),
                percentile(launch, 0.9));
    std::printf("anchor spawn -> first byte   p50 %7.1f ms  p90 %7.1f ms\n", percentile(anchor, 0.5),
                percentile(anchor, 0.9));
    std::printf("ratio (p50)                  %7.2f\n", percentile(launch, 0.5) / percentile(anchor, 0.5));
    std::printf("title relaunch -> hello, old gone  p50 %7.1f ms  p90 %7.1f ms\n", percentile(relaunch, 0.5),
                percentile(relaunch, 0.9));
    return 0;
}
