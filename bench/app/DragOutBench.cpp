// Files dragged in and out of a proxy window beside their goals (build/bench/app/bench_dragout):
//
//   3 files dropped on the view → their 3 fileDrop messages at the parent   ≤ 2 ms
//     (offscreen view, the real input sink and IPC client, the application's IPC server in this
//     process, drop to the third message read)
//   a direct-save request answered (URI read, folder checked, placed)        ≤ 5 ms
//     (the drag's data with a promise writing its empty placeholder, O_EXCL, in a temp folder)
//
// Usage: bench_dragout [rounds]
#include "app/presentation/DragOutMimeData.hpp"
#include "app/presentation/ProxyInteractiveView.hpp"
#include "app/proxy/ipc/DockProxyIPCClient.hpp"
#include "app/proxy/ipc/DockProxyIPCServer.hpp"
#include "app/proxy/ipc/IPCProxyInputSink.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/support/TempDir.hpp"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

namespace {

struct Percentiles {
    double p50, p99;
};

Percentiles percentiles(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double p) { return values[std::size_t(p * double(values.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.99)};
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, Percentiles p, double goal) {
    std::printf("%-58s p50 %7.3f ms  p99 %7.3f ms  goal ≤ %.0f ms  %s\n", what, p.p50, p.p99, goal,
                p.p99 <= goal ? "met" : "MISSED");
}

// The drop's three files at the parent through the real IPC, per round.
Percentiles dropToParent(int rounds, const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    for (const char* name : {"notes.txt", "photo.png", "report.pdf"}) {
        files.push_back(root / name);
        std::ofstream(files.back()) << name;
    }
    QuorviLogger logger(root / "quorvi.log");
    std::mutex mutex;
    std::condition_variable arrived;
    int drops = 0;
    DockProxyIPCServer::Callbacks callbacks;
    callbacks.onControlMessage = [&](const std::string&, const ProxyToParentControl& message) {
        if (message.kind != ProxyToParentControl::Kind::fileDrop) return;
        std::lock_guard lock(mutex);
        ++drops;
        arrived.notify_one();
    };
    DockProxyIPCServer server(callbacks, logger);
    server.expectProxy("s::drop", 1, ::getpid());
    DockProxyIPCClient client(server.socketPath(), "s::drop", 1, ::getpid());
    client.start({});
    while (!server.hasChannel("s::drop")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    IPCProxyInputSink sink(client);
    ManualTimers timers;
    ProxyInteractiveView view(timers, timers, &sink, nullptr, {});
    view.resize(1200, 800);
    view.remoteWindowID = 7;
    view.remoteLogicalSize = {1200, 800};
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& file : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    data.setUrls(urls);
    std::vector<double> samples;
    for (int round = 0; round < rounds; ++round) {
        const int before = [&] {
            std::lock_guard lock(mutex);
            return drops;
        }();
        QDragEnterEvent enter(QPoint(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &enter);
        const auto start = Clock::now();
        QDropEvent drop(QPointF(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &drop);
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return drops >= before + 3; });
        samples.push_back(millis(Clock::now() - start));
    }
    client.stop();
    return percentiles(samples);
}

class PlaceholderPromise final : public DragOutPromise {
public:
    std::string proposedName() const override { return "report.pdf.downloading"; }
    std::optional<std::string> finishedFilePath() const override { return std::nullopt; }
    bool placeInFolder(const std::string& directory) override {
        const auto path = std::filesystem::path(directory) / ("report-" + std::to_string(++count_) + ".pdf.downloading");
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }
    void deliverToDownloadsWhenDone() override {}

private:
    int count_ = 0;
};

class FixedChannel final : public DirectSaveChannel {
public:
    explicit FixedChannel(std::string uri) : uri_(std::move(uri)) {}
    bool publishName(const std::string&) override { return true; }
    std::optional<std::string> targetURI() override { return uri_; }

private:
    std::string uri_;
};

Percentiles directSave(int rounds, const std::filesystem::path& root) {
    const auto folder = root / "target";
    std::filesystem::create_directories(folder);
    DragOutDraggingItem item;
    item.blobID = "b1";
    item.promise = std::make_shared<PlaceholderPromise>();
    DragOutMimeData data({item}, std::make_shared<FixedChannel>("file://" + (folder / "report.pdf").string()));
    std::vector<double> samples;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        const QByteArray answer = data.data(DragOutMimeData::kDirectSaveType);
        samples.push_back(millis(Clock::now() - start));
        if (answer != "S") {
            std::fprintf(stderr, "direct save answered %s\n", answer.constData());
            std::exit(1);
        }
    }
    return percentiles(samples);
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const quorvi::test::TempDir root;
    report("3 files dropped -> 3 fileDrop messages at the parent", dropToParent(rounds, root.path()), 2);
    report("direct-save request -> \"S\", placeholder written", directSave(rounds, root.path()), 5);
    return 0;
}
