// The client video path's latency on a real X server: packet given to the router -> picture on the
// X server, as a dock proxy shows it. bench_client_video starts it under xenv; by hand:
//   tests/app/support/xenv --size 2560x1440 --wm -- build/bench/app/bench_client_video_latency
//   h264|hevc STREAM FRAMES   (STREAM: an Annex-B file)
//
// An IPC-like thread hands one packet (one access unit, parameter sets before each keyframe) to the
// router every 1/45 s, with the LAN jitter lead; the main thread does the proxy's part (window made
// and sized to the packet's pixels, renderer configured with the window's surface). A picture's
// latency ends when the paint that first shows it has been flushed to the X server and a round trip
// on the same connection (GetInputFocus) has come back, so the server has taken the picture.
//
// Which picture a paint shows is read from outside the widget, by the presentation time of the
// picture it shows: the renderer's surface is wrapped so that it notes each sample's time (one
// picture per sample) and, after each picture's hand-over to the main thread, a marker follows it
// there. The first paint of a picture's time that reached the server ends its latency.
#include "app/client/video/AnnexBParser.hpp"
#include "app/client/video/FastVideoRouter.hpp"
#include "app/client/video/VideoSurfaceWidget.hpp"

extern "C" {
#include <libavutil/log.h>
}
#include <xcb/xcb.h>

#include <QApplication>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvi::app;
using namespace quorvi::app::video;
using Clock = std::chrono::steady_clock;

constexpr double framesPerSecond = 45;
// Pictures of the first second are not measured: the window is new and the decoder warms up.
constexpr std::size_t warmUpFrames = 45;

// One packet per access unit, as the host sends them: the parameter sets go before each keyframe.
std::vector<EncodedVideoPacket> packetsOf(const ByteString& stream, std::uint8_t codec) {
    const ParsedAnnexB parsed = parseAnnexB(codec, stream, splitAnnexBRanges(stream));
    std::vector<EncodedVideoPacket> packets;
    if (!parsed.sps || !parsed.pps || (codec == codecHEVC && !parsed.vps)) return packets;
    auto append = [](ByteString& out, std::span<const std::uint8_t> nal) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), nal.begin(), nal.end());
    };
    for (std::size_t i = 0; i < parsed.accessUnits.size(); ++i) {
        const AccessUnitSlices& unit = parsed.accessUnits[i];
        EncodedVideoPacket packet;
        packet.windowID = 1;
        packet.codec = codec;
        packet.flags = unit.isIDR ? 1 : 0;
        packet.width = 1920;
        packet.height = 1080;
        packet.timestampUS = static_cast<std::uint64_t>(static_cast<double>(i) * 1e6 / framesPerSecond);
        if (unit.isIDR) {
            if (parsed.vps) append(packet.data, *parsed.vps);
            append(packet.data, *parsed.sps);
            append(packet.data, *parsed.pps);
        }
        for (const NalRange& range : unit.ranges) append(packet.data, std::span(stream).subspan(range.start, range.size()));
        packets.push_back(std::move(packet));
    }
    return packets;
}

// The window's surface with a marker after each picture: the marker reaches the main thread right
// after the picture it follows.
class MarkingSurface final : public VideoSurface {
public:
    MarkingSurface(std::shared_ptr<VideoSurface> inner, std::function<void(std::size_t, double)> marked)
        : inner_(std::move(inner)), marked_(std::move(marked)) {}
    void enqueue(VideoSample sample) override {
        const double time = sample.presentationTime;
        inner_->enqueue(std::move(sample));
        marked_(next_++, time);
    }
    void flush() override { inner_->flush(); }
    Status status() const override { return inner_->status(); }
    bool isReadyForDisplay() const override { return inner_->isReadyForDisplay(); }

private:
    std::shared_ptr<VideoSurface> inner_;
    std::function<void(std::size_t, double)> marked_;
    std::size_t next_ = 0;
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    if (argc != 4 || (std::string(argv[1]) != "h264" && std::string(argv[1]) != "hevc")) {
        std::fprintf(stderr, "usage: bench_client_video_latency h264|hevc STREAM FRAMES\n");
        return 2;
    }
    const bool hevc = std::string(argv[1]) == "hevc";
    std::ifstream in(argv[2], std::ios::binary);
    const ByteString stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<EncodedVideoPacket> packets = packetsOf(stream, hevc ? codecHEVC : codecH264);
    packets.resize(std::min(packets.size(), static_cast<std::size_t>(std::max(0, std::atoi(argv[3])))));
    if (packets.size() <= warmUpFrames + 1) {
        std::fprintf(stderr, "bench_client_video_latency: %s holds too few access units\n", argv[2]);
        return 1;
    }
    auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) {
        std::fprintf(stderr, "bench_client_video_latency: not on an X server\n");
        return 1;
    }
    xcb_connection_t* connection = x11->connection();

    const SteadyClock& clock = SteadyClock::system();
    auto router = FastVideoRouter::create(clock, WallClock::system());
    std::unique_ptr<VideoSurfaceWidget> window;
    std::vector<Clock::time_point> routedAt(packets.size());
    // The stages of each picture: decoded (render queue), taken by the main thread.
    std::vector<Clock::time_point> decodedAt(packets.size());
    std::vector<Clock::time_point> takenAt(packets.size());
    // Each picture's presentation time (render queue), and when a paint of each time first
    // reached the server (main thread).
    std::vector<std::optional<double>> timeOf(packets.size());
    std::map<double, Clock::time_point> onServerAt;
    std::atomic<bool> firstPaintDone{false};
    auto marked = [&](std::size_t picture, double time) {
        if (picture >= packets.size()) return;
        decodedAt[picture] = Clock::now();
        timeOf[picture] = time;
        QMetaObject::invokeMethod(
            window.get(), [&, picture] { takenAt[picture] = Clock::now(); }, Qt::QueuedConnection);
    };
    struct PaintWatcher final : QObject {
        std::function<void()> painted;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) painted();
            return false;
        }
    } watcher;
    watcher.painted = [&] {
        if (window->shownCount() == 0) return;
        const double shown = window->shownPresentationTime();
        // Runs once this paint's backing-store flush, in the same event, is done.
        QMetaObject::invokeMethod(
            &app,
            [&, shown] {
                std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
                onServerAt.try_emplace(shown, Clock::now());
                firstPaintDone = true;
            },
            Qt::QueuedConnection);
    };

    // The proxy's part: make the window at the packet's pixel size, configure its renderer, confirm.
    auto sync = [&](std::uint32_t id, std::uint16_t width, std::uint16_t height) {
        if (!window) {
            window = std::make_unique<VideoSurfaceWidget>(clock);
            window->setWindowTitle(QStringLiteral("bench_client_video_latency"));
            window->installEventFilter(&watcher);
            router->renderer(id)->configure(std::make_shared<MarkingSurface>(window->surface(), marked));
        }
        window->resize(width, height);
        window->show();
        router->markWindowSynced(id, width, height);
    };

    // The IPC read thread's part: one packet every 1/45 s, timed from its hand-over to the router.
    std::atomic<bool> stopping{false};
    std::thread reader([&] {
        auto due = Clock::now();
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / framesPerSecond));
        for (std::size_t i = 0; i < packets.size() && !stopping; ++i) {
            std::this_thread::sleep_until(due);
            due += period;
            const auto width = packets[i].width;
            const auto height = packets[i].height;
            routedAt[i] = Clock::now();
            if (router->routeAndEnqueue(std::move(packets[i]))) {
                QMetaObject::invokeMethod(&app, [&sync, width, height] { sync(1, width, height); }, Qt::QueuedConnection);
            }
            // The first picture waits for its window; the steady stream starts once it is painted.
            if (i == 0) {
                const auto deadline = Clock::now() + std::chrono::seconds(20);
                while (!firstPaintDone && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (!firstPaintDone) {
                    std::fprintf(stderr, "bench_client_video_latency: the window was never painted\n");
                    break;
                }
                due = Clock::now();
            }
        }
        // Let the last pictures arrive before the main thread ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        QMetaObject::invokeMethod(&app, [&app] { app.quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    stopping = true;
    reader.join();
    const bool surfaceFailed = window && window->surface()->status() == VideoSurface::Status::failed;
    router->clear();

    std::vector<double> measured;
    std::vector<double> decodeMs;
    std::vector<double> handOverMs;
    std::size_t neverShown = 0;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (std::size_t i = warmUpFrames; i < packets.size(); ++i) {
        const auto painted = timeOf[i] ? onServerAt.find(*timeOf[i]) : onServerAt.end();
        if (painted == onServerAt.end()) {
            ++neverShown;
            continue;
        }
        measured.push_back(ms(painted->second - routedAt[i]));
        decodeMs.push_back(ms(decodedAt[i] - routedAt[i]));
        handOverMs.push_back(ms(takenAt[i] - decodedAt[i]));
    }
    if (measured.empty() || surfaceFailed) {
        std::printf("packet -> X server %-5s 1080p: no picture measured%s\n", argv[1], surfaceFailed ? " (decode error)" : "");
        return 1;
    }
    const double p50 = percentile(measured, 0.5);
    const double p99 = percentile(measured, 0.99);
    const double goalP50 = hevc ? 15 : 8;
    const bool met = p50 <= goalP50 && (hevc || p99 <= 20);
    std::printf("packet -> X server %-5s 1080p, 45 fps, LAN p50 %6.2f ms  p99 %6.2f ms  goal p50 <= %.0f ms%s  %s"
                "  (%zu pictures, %zu never shown)\n",
                argv[1], p50, p99, goalP50, hevc ? "" : ", p99 <= 20 ms", met ? "met" : "MISSED", measured.size(),
                neverShown);
    std::vector<double> displayMs;
    for (std::size_t i = 0; i < measured.size(); ++i) displayMs.push_back(measured[i] - decodeMs[i] - handOverMs[i]);
    std::printf("  of which: router -> decoded p50 %6.2f ms  p99 %6.2f ms;"
                " -> main thread p50 %5.2f ms  p99 %6.2f ms; -> converted, painted, on the server p50 %5.2f ms  p99 %6.2f ms\n",
                percentile(decodeMs, 0.5), percentile(decodeMs, 0.99), percentile(handOverMs, 0.5),
                percentile(handOverMs, 0.99), percentile(displayMs, 0.5), percentile(displayMs, 0.99));
    return 0;
}
