// Files dragged in and out of a proxy window beside their goals (build/bench/app/bench_dragout):
//
//   3 files dropped on the view → their 3 fileDrop messages at the parent   ≤ 2 ms
//     (offscreen view, the real input sink and IPC client, the application's IPC server in this
//     process, drop to the third message read)
//   a direct-save request answered "S", placeholder written                ≤ 5 ms
//     (the drag's data and the transfers' promise writing on its pool of two, a temp folder)
//   a finished 1 GiB file placed on its own file system (a rename)           ≤ 2 ms
//   the same placed across file systems (/dev/shm → the temp folder's disk)  ≥ 0.9 × cp's MB/s
//     (cp of the same file to the same disk in the same run)
//   the transfer panel updated with three rows, laid out and painted         ≤ 1 ms
//
// Usage: bench_dragout [rounds] [MiB placed, 1024]
#include "app/presentation/DragOutFileSystem.hpp"
#include "app/presentation/DragOutMimeData.hpp"
#include "app/presentation/DragOutPromiseDelegate.hpp"
#include "app/presentation/DragTransferHUDController.hpp"
#include "app/presentation/ProxyInteractiveView.hpp"
#include "app/proxy/ipc/DockProxyIPCClient.hpp"
#include "app/proxy/ipc/DockProxyIPCServer.hpp"
#include "app/proxy/ipc/IPCProxyInputSink.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/support/TempDir.hpp"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QThreadPool>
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

// Rounds to the nearest rank between the first and the last value: 300 samples give index 150 for
// p50 and 296 for p99, and a single sample serves as both. The list must not be empty, since
// size() - 1 would wrap; main keeps the rounds at 1 or more.
Percentiles percentiles(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double p) { return values[std::size_t(p * double(values.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.99)};
}

std::string blobName(int n) {
    char name[24];
    std::snprintf(name, sizeof name, "b%d", n);
    return name;
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The goal is held against p99, so a good median alone does not meet it. It is printed without
// decimals, which suits whole milliseconds.
void report(const char* what, Percentiles p, double goal) {
    std::printf("%-58s p50 %7.3f ms  p99 %7.3f ms  goal ≤ %.0f ms  %s\n", what, p.p50, p.p99, goal,
                p.p99 <= goal ? "met" : "MISSED");
}

// The drop's three files at the parent through the real IPC, per round.
Percentiles dropToParent(int rounds, const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    for (const char* name : {"notes.txt", "photo.png", "report.pdf"}) {
        files.push_back(root / name);
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before its URL is dropped.
        std::ofstream(files.back()) << name;
    }
    QuorviLogger logger(root / "quorvi.log");
    // The mutex guards `drops`, which the server's callback raises and the round below reads. That
    // round blocks without running an event loop, so the callback has to come from another thread.
    // All three are declared before the server and so outlive it.
    std::mutex mutex;
    std::condition_variable arrived;
    int drops = 0;
    DockProxyIPCServer::Callbacks callbacks;
    callbacks.onControlMessage = [&](const std::string&, const ProxyToParentControl& message) {
        // Other control messages from the view must not count, or a round could end before its
        // three files have arrived.
        if (message.kind != ProxyToParentControl::Kind::fileDrop) return;
        std::lock_guard lock(mutex);
        ++drops;
        arrived.notify_one();
    };
    DockProxyIPCServer server(callbacks, logger);
    // Announced before the client connects, with the same name, number and process ID the client
    // is given. This process plays both the proxy and the parent, hence its own pid.
    server.expectProxy("s::drop", 1, ::getpid());
    DockProxyIPCClient client(server.socketPath(), "s::drop", 1, ::getpid());
    // The loop that follows polls until the server has the channel, which keeps the connection
    // setup out of the first sample.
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
        // The counter is never reset; a round waits for three more than it found. The third round,
        // for example, starts at 6 and ends at 9.
        const int before = [&] {
            std::lock_guard lock(mutex);
            return drops;
        }();
        // Qt sends a drag enter before a drop, so the view gets one here as well, outside the
        // timed part.
        QDragEnterEvent enter(QPoint(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &enter);
        const auto start = Clock::now();
        QDropEvent drop(QPointF(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &drop);
        // Messages may arrive before the lock is taken. They are not lost, because the wait tests
        // the count before it sleeps. The sample ends once this thread has woken up, so the
        // wake-up is part of it.
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return drops >= before + 3; });
        samples.push_back(millis(Clock::now() - start));
    }
    client.stop();
    return percentiles(samples);
}

// Plays the other side of a direct save: it accepts whatever name is published and names the same
// target at once, so the measurement contains no waiting for a file manager.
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
    auto pool = std::make_shared<QThreadPool>();
    pool->setMaxThreadCount(2);
    // Work posted to this executor waits for runPending() at the end of the round, so it is not
    // part of the sample, and the answer and the placeholder must come about without it.
    ManualExecutor mainThread;
    std::vector<double> samples;
    for (int round = 0; round < rounds; ++round) {
        DragOutDraggingItem item;
        item.blobID = blobName(round);
        // The owner is an empty weak pointer, so locking it yields null; the promise works here
        // without a controller behind it.
        item.promise = std::make_shared<DragOutPromiseDelegate>(item.blobID, "report.pdf", std::nullopt, pool,
                                                                mainThread, std::weak_ptr<DragOutPromiseOwner*>());
        DragOutMimeData data({item}, std::make_shared<FixedChannel>("file://" + (folder / "report.pdf").string()));
        const auto start = Clock::now();
        // Asking for this type is itself the request: the bytes returned are the answer of the
        // direct save.
        const QByteArray answer = data.data(DragOutMimeData::kDirectSaveType);
        samples.push_back(millis(Clock::now() - start));
        // The placeholder has to exist by the time "S" is returned. Otherwise the time would
        // describe a save that did not start, so the program stops.
        if (answer != "S" || !std::filesystem::exists(folder / "report.pdf.downloading")) {
            std::fprintf(stderr, "direct save answered %s\n", answer.constData());
            std::exit(1);
        }
        // Without the removal the next round's check could be satisfied by this round's file, and
        // the placeholder would not be created afresh.
        std::filesystem::remove(folder / "report.pdf.downloading");
        mainThread.runPending();
    }
    return percentiles(samples);
}

// Writes real data in whole chunks of 1 MiB, so a size between two chunks is rounded up; the
// caller passes whole mebibytes.
void fill(const std::filesystem::path& path, std::uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 131 + 7);
    for (std::uint64_t written = 0; written < bytes; written += chunk.size()) out.write(chunk.data(), std::streamsize(chunk.size()));
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// cp of `from` into `to`, synced as the placing syncs its copy; its seconds.
double copyWithCp(const std::filesystem::path& from, const std::filesystem::path& to) {
    const auto start = Clock::now();
    // With && a failed cp also fails the command. The sync is inside the timed part because cp may
    // return while its data is still in the page cache.
    const std::string command = "cp '" + from.string() + "' '" + to.string() + "' && sync -f '" + to.string() + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cp failed\n");
        std::exit(1);
    }
    return seconds(Clock::now() - start);
}

// Times one placement of each kind instead of a series, since each needs a file of the full size.
// A failure ends the program, as there would be no time to report.
void placing(std::uint64_t mebibytes, const std::filesystem::path& root) {
    const std::uint64_t bytes = mebibytes << 20;
    // On its own file system: a rename.
    const auto inbox = root / "inbox" / "b1";
    // Beside the inbox under the same root, so that the file can be moved by a rename, whatever
    // its size.
    const auto target = root / "placed";
    std::filesystem::create_directories(inbox);
    std::filesystem::create_directories(target);
    fill(inbox / "big.bin", bytes);
    std::error_code error;
    auto start = Clock::now();
    const auto placed = dragout_files::placeFile(inbox / "big.bin", target, "big.bin", error);
    const double renameMs = millis(Clock::now() - start);
    if (!placed) {
        std::fprintf(stderr, "placing failed: %s\n", error.message().c_str());
        std::exit(1);
    }
    std::printf("%-58s %9.3f ms            goal ≤ 2 ms  %s\n", "finished file placed on its file system (rename)",
                renameMs, renameMs <= 2 ? "met" : "MISSED");
    // Removed by the path that placeFile returned, which frees the name big.bin and the disk space
    // for the second placement into this folder.
    std::filesystem::remove(*placed);
    // Across: from memory to the disk, beside cp of the same file.
    const quorvi::test::TempDir shm;  // its name only; the inbox goes to /dev/shm
    // A rename cannot cross file systems, so from here the file must be copied. The borrowed
    // unique folder name keeps parallel runs apart.
    const auto shmInbox = std::filesystem::path("/dev/shm") / shm.path().filename() / "b2";
    std::filesystem::create_directories(shmInbox);
    fill(shmInbox / "big.bin", bytes);
    const double cpSeconds = copyWithCp(shmInbox / "big.bin", target / "cp.bin");
    std::filesystem::remove(target / "cp.bin");
    start = Clock::now();
    const auto copied = dragout_files::placeFile(shmInbox / "big.bin", target, "big.bin", error);
    const double placeSeconds = seconds(Clock::now() - start);
    // Comes before the check of the result because std::exit does not unwind this function; the
    // file would otherwise stay in memory after a failure.
    std::filesystem::remove_all(shmInbox.parent_path());
    if (!copied) {
        std::fprintf(stderr, "placing across failed: %s\n", error.message().c_str());
        std::exit(1);
    }
    const double mb = double(bytes) / 1e6;
    // Both copies move the same bytes, so the quotient of the times is that of the speeds: 2.0 s
    // for cp and 2.2 s for the placing give 0.91, which meets the goal.
    const double ratio = cpSeconds / placeSeconds;
    std::printf("%-58s %7.0f MB/s  cp %7.0f MB/s  %.2f x  goal ≥ 0.9 x  %s\n",
                "finished file placed across file systems (copy)", mb / placeSeconds, mb / cpSeconds, ratio,
                ratio >= 0.9 ? "met" : "MISSED");
    std::filesystem::remove(*copied);
}

Percentiles panelUpdates(int rounds) {
    DragTransferHUDController hud;
    std::vector<TransferRowData> rows(3);
    const char* names[] = {"report.pdf", "photo.jpg", "archive.tar.gz"};
    for (int i = 0; i < 3; ++i) {
        rows[i].blobID = blobName(i);
        rows[i].filename = names[i];
        rows[i].totalBytes = 1ULL << 30;
    }
    // The first update with these rows happens before the clock starts, so the samples cover
    // changes to rows the panel already has.
    hud.update(rows);
    std::vector<double> samples;
    for (int round = 0; round < rounds; ++round) {
        for (auto& row : rows) {
            // Adds 7 MiB a round and wraps below the total of 1 GiB, so no row reaches its end
            // however many rounds run: after 1022 MiB comes 5 MiB. The changing numbers give the
            // panel something new to show each time.
            row.receivedBytes = (row.receivedBytes + 7340032) % row.totalBytes;
            row.speedBytesPerSec = 1.5e6 + round;
        }
        const auto start = Clock::now();
        hud.update(rows);
        // Its layout and paint as well.
        QCoreApplication::processEvents();
        samples.push_back(millis(Clock::now() - start));
    }
    return percentiles(samples);
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // Text that is not a number becomes 0 in atoi and is raised to 1, so each series has a sample.
    // "bench_dragout 50 256" runs 50 rounds and places 256 MiB.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const std::uint64_t mebibytes = argc > 2 ? std::uint64_t(std::max(1, std::atoi(argv[2]))) : 1024;
    const quorvi::test::TempDir root;
    report("3 files dropped -> 3 fileDrop messages at the parent", dropToParent(rounds, root.path()), 2);
    report("direct-save request -> \"S\", placeholder written", directSave(rounds, root.path()), 5);
    report("transfer panel updated with three rows", panelUpdates(rounds), 1);
    // Prints its own two rows, one of them a speed ratio, and does not depend on the rounds.
    placing(mebibytes, root.path());
    return 0;
}
