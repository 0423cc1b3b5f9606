// The hover bar's fade on a 1920×1080 proxy window (offscreen platform): each frame of the fade is
// the bar's opacity effect at the next step and the window painted into a 1920×1080 image, timed
// two ways per step:
//  - the bar's strip (what a fade frame repaints: the effect's region over the video);
//  - the whole window (an upper bound: the video and every overlay as well).
// Goal: a fade frame ≤ 2 ms. Usage: bench_proxy_fade [fades]
#include "app/client/video/FastVideoRouter.hpp"
#include "app/presentation/ProxyWindowController.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/proxy_windows/RecordingInputSink.hpp"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

template <typename Paint>
double timedMs(Paint paint) {
    const auto start = Clock::now();
    paint();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int fades = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    // A fade of 0.14 s drawn at 60 Hz is about 9 frames; each fade here steps 10 opacities.
    constexpr int kSteps = 10;

    ManualTimers timers;
    ManualExecutor mainThread;
    RecordingSink sink;
    QMenu commands;  // the bar shows only for a window with a proxy menu
    commands.addAction("Show All");
    auto router = video::FastVideoRouter::create(SteadyClock::system(), WallClock::system());
    ProxyWindowApi::Creation creation;
    creation.bridge = &sink;
    creation.renderer = router->renderer(7);
    creation.title = "Notes";
    ProxyWindowController window(
        ProxyWindowController::Environment{.steady = timers, .timers = timers, .mainThread = mainThread, .menu = &commands},
        std::move(creation));
    QWidget& top = *window.widget();
    top.resize(1920, 1080);
    top.show();
    ProxyInteractiveView& view = window.view();
    view.resize(1920, 1080);
    view.setHoverBarVisible(true);
    QWidget& bar = view.hoverBar();
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(bar.graphicsEffect());
    if (effect == nullptr || !view.isHoverBarVisible() || bar.width() == 0) {
        std::fprintf(stderr, "the hover bar is not shown, has no opacity effect or no size\n");
        return 1;
    }
    // Let the fade in run out, so that only this loop sets the opacity from here on.
    QElapsedTimer waited;
    waited.start();
    while (effect->opacity() < 1.0 && waited.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 10);

    QImage frame(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    const QRegion strip(bar.geometry());
    std::vector<double> stripMs, wholeMs;
    for (int f = 0; f < fades; ++f) {
        for (int s = 0; s <= kSteps; ++s) {
            const double t = static_cast<double>(s) / kSteps;
            effect->setOpacity(f % 2 == 0 ? t : 1.0 - t);
            stripMs.push_back(timedMs([&] {
                QPainter painter(&frame);
                view.render(&painter, bar.pos(), strip);
            }));
            wholeMs.push_back(timedMs([&] {
                QPainter painter(&frame);
                top.render(&painter);
            }));
        }
    }
    if (const char* out = std::getenv("QUORVI_FADE_FRAME")) {  // a mid-fade frame, to look at
        effect->setOpacity(0.5);
        QPainter painter(&frame);
        top.render(&painter);
        painter.end();
        frame.save(QString::fromLocal8Bit(out));
    }
    std::printf("hover-bar fade frame at 1920x1080 (%d fades, %zu frames; bar %dx%d)\n", fades, stripMs.size(),
                bar.width(), bar.height());
    std::printf("  bar strip:    p50 %.3f ms  p99 %.3f ms  max %.3f ms  (goal <= 2 ms)\n", percentile(stripMs, 0.5),
                percentile(stripMs, 0.99), *std::max_element(stripMs.begin(), stripMs.end()));
    std::printf("  whole window: p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", percentile(wholeMs, 0.5),
                percentile(wholeMs, 0.99), *std::max_element(wholeMs.begin(), wholeMs.end()));
    return 0;
}
