// Files dropped on a proxy window on Qt's offscreen platform: synthetic drag events carrying file
// URLs of a scratch folder (large files sparse), what the view sends and shows.
#include "app/presentation/ProxyFileDrop.hpp"
#include "app/presentation/ProxyInteractiveView.hpp"

#include "tests/app/proxy_windows/RecordingInputSink.hpp"
#include "app/support/ManualTimers.hpp"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace quorvi::app {
namespace {

namespace fs = std::filesystem;

// The view is 1000 x 500 for a remote window of 1200 x 800, so x is scaled by 1.2 and y by 1.6.
// The unequal factors reveal swapped axes.
class ProxyFileDropTest : public ::testing::Test {
protected:
    ProxyFileDropTest() {
        view.resize(1000, 500);
        view.remoteWindowID = 7;
        view.remoteLogicalSize = {1200, 800};
    }

    // A file of `size` bytes in the scratch folder; the space is not allocated.
    fs::path file(const std::string& name, std::uint64_t size = 5) {
        const fs::path path = fs::path(dir.path().toStdString()) / name;
        std::ofstream(path).put('x');
        // Growing the file by its length leaves a hole, so files beyond half a gigabyte cost next
        // to no disk space or time.
        fs::resize_file(path, size);
        return path;
    }
    static std::unique_ptr<QMimeData> urlsOf(const std::vector<fs::path>& paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const auto& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p.string())));
        data->setUrls(urls);
        return data;
    }
    bool enter(const QMimeData& data, QPointF at = {500, 250}) {
        QDragEnterEvent event(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Acceptance must come from the view, not from the state the event was created in.
        event.ignore();
        QCoreApplication::sendEvent(&view, &event);
        return event.isAccepted();
    }
    // As a drag ends over the view: the drop reaches it only when it took the drag's entry.
    bool drop(const QMimeData& data, QPointF at = {500, 250}) {
        if (!enter(data, at)) return false;
        QDropEvent event(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        event.ignore();
        QCoreApplication::sendEvent(&view, &event);
        // The source offers copy and move. Anything but copy counts as a failure here, since a
        // move would let the source delete its file.
        return event.isAccepted() && event.dropAction() == Qt::CopyAction;
    }
    // isVisibleTo asks whether the overlay would show if the view did, because the view itself is
    // never shown here.
    bool overlayShown() const { return const_cast<ProxyInteractiveView&>(view).dropOverlay().isVisibleTo(&view); }

    QTemporaryDir dir;
    ManualTimers timers;
    RecordingSink sink;
    std::vector<std::string> log;
    ProxyInteractiveView view{timers, timers, &sink, nullptr, [this](const std::string& line) { log.push_back(line); }};
};

// The overlay counts all three files, the oversized one included; the size is sorted out at the
// drop. The point (250, 125) becomes 250 x 1.2 = 300 and 125 x 1.6 = 200 for both files sent.
TEST_F(ProxyFileDropTest, AnOversizedFileIsSkippedAndTheOthersGoToOnePoint) {
    const auto a = file("a.txt"), big = file("big.iso", 600ULL << 20), b = file("b.png");
    auto data(urlsOf({a, big, b}));
    ASSERT_TRUE(enter(*data, {250, 125}));
    EXPECT_TRUE(overlayShown());
    EXPECT_TRUE(view.dropOverlay().text().contains("3")) << view.dropOverlay().text().toStdString();
    // Sent by hand rather than through drop(), which would enter a second time and hide what the
    // first entry left behind.
    QDropEvent event(QPointF(250, 125), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &event);
    ASSERT_TRUE(event.isAccepted());
    EXPECT_FALSE(overlayShown());
    EXPECT_EQ(sink.fileBlobs, (std::vector<FileBlob>{{7, 300, 200, a}, {7, 300, 200, b}}));
    EXPECT_EQ(log, (std::vector<std::string>{"Skipped oversized file (>512MB): big.iso",
                                             "Sending 2 file(s) to remote window..."}));
}

// The limit is inclusive. A drop with nothing left to send is refused, so the source is not told
// that its file was taken.
TEST_F(ProxyFileDropTest, TheLimitItselfIsSentOneByteMoreIsNot) {
    const auto limit = file("limit.bin", proxy_file_drop::kMaxFileBytes);
    const auto over = file("over.bin", proxy_file_drop::kMaxFileBytes + 1);
    auto data(urlsOf({limit, over}));
    ASSERT_TRUE(drop(*data));
    EXPECT_EQ(sink.fileBlobs, (std::vector<FileBlob>{{7, 600, 400, limit}}));
    auto onlyOver(urlsOf({over}));
    EXPECT_FALSE(drop(*onlyOver));
    EXPECT_EQ(sink.fileBlobs.size(), 1U);
}

// Only local URLs of existing regular files count: a folder, a missing path, a web address and a
// device are each left out, and nothing then remains to enter with.
TEST_F(ProxyFileDropTest, FoldersMissingFilesAndOtherUrlsShowNothingAndAreRefused) {
    fs::create_directory(fs::path(dir.path().toStdString()) / "folder");
    auto data(urlsOf({fs::path(dir.path().toStdString()) / "folder",
                                            fs::path(dir.path().toStdString()) / "missing.txt"}));
    data->setUrls(data->urls() << QUrl("https://example.invalid/a.txt") << QUrl::fromLocalFile("/dev/null"));
    EXPECT_FALSE(enter(*data));
    EXPECT_FALSE(overlayShown());
    EXPECT_FALSE(drop(*data));
    QMimeData text;
    // A path as plain text is not a file URL.
    text.setText("/etc/hostname");
    EXPECT_FALSE(enter(text));
    EXPECT_FALSE(drop(text));
    EXPECT_TRUE(sink.fileBlobs.empty());
    EXPECT_TRUE(log.empty());
}

// Paths are resolved before they are judged, so a link to a file counts and a link to a folder or
// to nothing does not. The same file named in two ways stays in the list twice.
TEST_F(ProxyFileDropTest, LinksAreFollowedToTheFileTheyName) {
    const auto target = file("target.txt");
    const fs::path root(dir.path().toStdString());
    fs::create_directory(root / "folder");
    fs::create_symlink(target, root / "link.txt");
    fs::create_symlink(root / "folder", root / "folder-link");
    fs::create_symlink(root / "gone", root / "dangling");
    const auto files = proxy_file_drop::regularFiles(
        urlsOf({root / "link.txt", root / "folder-link", root / "dangling", root / "folder" / ".." / "target.txt"})
            ->urls());
    EXPECT_EQ(files, (std::vector<fs::path>{fs::canonical(target), fs::canonical(target)}));
}

// Each axis is scaled by itself, as in 10 / 1000 x 1200 = 12 and 100 / 500 x 800 = 160. An axis
// without length cannot be divided by, so it takes the middle of the remote size, 600 or 400,
// while the other is still scaled.
TEST_F(ProxyFileDropTest, ThePointIsTakenTopDownOverTheViewAndTheMiddleOfAnEmptyView) {
    struct Case {
        QPointF at;
        PointSize bounds;
        proxy_file_drop::AimPoint expected;
    };
    const Case cases[] = {
        {{500, 250}, {1000, 500}, {600, 400}},
        {{0, 0}, {1000, 500}, {0, 0}},
        {{1000, 100}, {1000, 500}, {1200, 160}},
        {{10, 100}, {0, 500}, {600, 160}},
        {{10, 100}, {1000, 0}, {12, 400}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(proxy_file_drop::aimPoint(c.at, c.bounds, {1200, 800}), c.expected) << c.at.x() << "," << c.at.y();
}

// The file is a valid one, so the refusal comes from the view's state alone: being a popover, or
// having the remote window ID 0, which means not bound.
TEST_F(ProxyFileDropTest, APopoverOrAnUnboundViewTakesNoDrop) {
    auto data(urlsOf({file("a.txt")}));
    view.isFloatingPopover = true;
    EXPECT_FALSE(enter(*data));
    EXPECT_FALSE(drop(*data));
    view.isFloatingPopover = false;
    view.remoteWindowID = 0;
    EXPECT_FALSE(enter(*data));
    EXPECT_FALSE(drop(*data));
    EXPECT_FALSE(overlayShown());
    EXPECT_TRUE(sink.fileBlobs.empty());
}

// A drag that leaves brings no drop event, so the leave event is the last chance to take the
// overlay down.
TEST_F(ProxyFileDropTest, LeavingHidesTheOverlay) {
    auto data(urlsOf({file("a.txt"), file("b.txt")}));
    ASSERT_TRUE(enter(*data));
    EXPECT_TRUE(overlayShown());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&view, &leave);
    EXPECT_FALSE(overlayShown());
    EXPECT_TRUE(sink.fileBlobs.empty());
}

}  // namespace
}  // namespace quorvi::app
