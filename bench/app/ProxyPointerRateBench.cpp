// A pointer moving at 125 Hz over a proxy window (offscreen platform, Qt's own timers and the
// monotonic clock): the moves the window sends to the remote host per second, and how long after
// the pointer's last move its last place goes out (the move throttle's trailing send).
// Goals: ≤ 31.25 moves/s; the last place delivered ≤ 33 ms after the pointer's last move.
// Usage: bench_proxy_pointer_rate [rounds]
#include "app/bridge/ProxyInputSink.hpp"
#include "app/client/video/FastVideoRouter.hpp"
#include "app/platform/linux/QtTimers.hpp"
#include "app/presentation/ProxyPointerMapping.hpp"
#include "app/presentation/ProxyWindowController.hpp"
#include "app/support/ManualExecutor.hpp"

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

namespace {

struct SentMove {
    Clock::time_point at;
    float x, y;
};

// Stands in for the remote host's side: it stamps each mouse message of type 0 as it arrives and
// ignores all other input.
class TimedSink final : public ProxyInputSink {
public:
    std::vector<SentMove> moves;
    void sendMouse(std::uint32_t, float x, float y, std::uint8_t type, std::uint32_t, std::uint32_t,
                   std::uint32_t) override {
        if (type == 0) moves.push_back({Clock::now(), x, y});
    }
    void sendScroll(std::uint32_t, float, float, float, float, bool, std::uint32_t) override {}
    void sendKey(std::uint32_t, std::uint32_t, bool, bool, std::uint32_t) override {}
    void sendTextCommit(std::uint32_t, const std::string&) override {}
    void sendResizeWindow(std::uint32_t, float, float) override {}
    void sendFileBlob(std::uint32_t, float, float, const std::filesystem::path&) override {}
    void requestKeyframe(std::uint32_t) override {}
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest rank on a sorted copy, which must not be empty. With the default five rounds p 0.5 gives
// 2.5, so index 2, the middle one.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// Keeps Qt's events and timers running until the given time. processEvents returns as soon as
// nothing is pending, so the loop spins rather than sleeps, and timers fire promptly. The
// remainder is rounded up, 2.3 ms to 3, and held at 1 or more in case the time passes between the
// two clock reads.
void runUntil(Clock::time_point until) {
    while (Clock::now() < until) {
        const int left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count());
        QCoreApplication::processEvents(QEventLoop::AllEvents, std::max(1, left));
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt picks its platform when the application object is built, so the variable above has to be
    // set before this line.
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    constexpr auto kPeriod = std::chrono::milliseconds(8);  // 125 Hz
    constexpr int kMovesPerRound = 250;                      // 2 s of pointer movement

    QObject context;
    platform::QtTimers timers(&context);
    ManualExecutor mainThread;
    // Declared ahead of the window, which is given a pointer to it, so the sink is destroyed after
    // the window.
    TimedSink sink;
    auto router = video::FastVideoRouter::create(SteadyClock::system(), WallClock::system());
    ProxyWindowApi::Creation creation;
    creation.bridge = &sink;
    creation.renderer = router->renderer(7);
    creation.title = "Notes";
    ProxyWindowController window(
        ProxyWindowController::Environment{.steady = SteadyClock::system(), .timers = timers, .mainThread = mainThread},
        std::move(creation));
    // Large enough to hold every place used below: x runs from 100 to 847 and y stays under 500.
    window.widget()->resize(1000, 600);
    window.widget()->show();
    ProxyInteractiveView& view = window.view();
    QApplication::processEvents();

    std::vector<double> rates, lastDelays;
    int misplaced = 0;
    for (int r = 0; r < rounds; ++r) {
        // Each round is judged by its own moves alone.
        sink.moves.clear();
        const auto start = Clock::now();
        QPointF at;
        for (int i = 0; i < kMovesPerRound; ++i) {
            // Times are reckoned from the round's start, not from the previous move, so one late
            // move doesn't push back the rest. The last is due at 249 * 8 = 1992 ms.
            runUntil(start + i * kPeriod);
            // Below the hover bar's reach, a new place each time.
            at = QPointF(100 + (i * 3) % 800, 200 + (i * 7) % 300);
            QMouseEvent move(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            // sendEvent delivers before it returns, so the view has handled the final move by the
            // time last is taken.
            QCoreApplication::sendEvent(&view, &move);
        }
        const auto last = Clock::now();
        // Leaves the trailing send far more than its 33 ms goal, so a late one is still recorded
        // and measured.
        runUntil(last + std::chrono::milliseconds(200));
        const double seconds = std::chrono::duration<double>(last - start).count();
        // The trailing send comes after last and is left out of the rate. For example, 62 moves in
        // 1.992 s make 31.1 a second.
        const auto inRun = std::count_if(sink.moves.begin(), sink.moves.end(), [&](const SentMove& m) { return m.at <= last; });
        rates.push_back(static_cast<double>(inRun) / seconds);
        // A round that sent nothing gets a huge delay so it stands out in the maximum. If the
        // final move went out at once, its stamp precedes last and the delay is slightly negative.
        lastDelays.push_back(sink.moves.empty() ? 1e9 : ms(sink.moves.back().at - last));
        // The expected place comes from the view's size and remote size, and is compared exactly,
        // without a tolerance.
        const auto want = proxy_pointer::remotePoint(at.x(), at.y(), PointSize{double(view.width()), double(view.height())},
                                                     view.remoteLogicalSize);
        if (sink.moves.empty() || sink.moves.back().x != want.x || sink.moves.back().y != want.y) ++misplaced;
    }
    std::printf("pointer at 125 Hz over a proxy window (%d rounds of %d moves)\n", rounds, kMovesPerRound);
    std::printf("  moves sent:      p50 %.2f/s  max %.2f/s  (goal <= 31.25/s)\n", percentile(rates, 0.5),
                *std::max_element(rates.begin(), rates.end()));
    std::printf("  last place sent: p50 %.2f ms  max %.2f ms after the pointer's last move  (goal <= 33 ms)\n",
                percentile(lastDelays, 0.5), *std::max_element(lastDelays.begin(), lastDelays.end()));
    std::printf("  rounds whose last sent place was not the pointer's last: %d\n", misplaced);
    // Only misplaced rounds fail the run; the rate and delay goals are printed for the reader to
    // judge.
    return misplaced == 0 ? 0 : 1;
}
