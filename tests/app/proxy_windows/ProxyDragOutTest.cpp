// Files dragged out of a proxy window on Qt's offscreen platform, its timers manual: the host's
// offers during a press, the local drag they become (run by the test, which plays the drop
// target), what the view sends to the host around it, and what the drag's data answers a target.
// The transfers are a small recording stand-in of the coordinator with promises of its own.
#include "app/presentation/DragOutMimeData.hpp"
#include "app/presentation/ProxyDragOut.hpp"
#include "app/presentation/ProxyInteractiveView.hpp"

#include "tests/app/proxy_windows/RecordingInputSink.hpp"
#include "app/support/ManualTimers.hpp"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace quorvi::app {
namespace {

// An item whose file is already on disk: it has a path and no promise, which is what makes the
// drag's data offer a plain URI.
DragOutDraggingItem arrived(const std::string& blobID, const std::string& path) {
    DragOutDraggingItem item;
    item.blobID = blobID;
    item.filePath = path;
    return item;
}
DragOutDraggingItem promised(const std::string& blobID, std::shared_ptr<DragOutPromise> promise) {
    DragOutDraggingItem item;
    item.blobID = blobID;
    item.promise = std::move(promise);
    return item;
}

// A promise that the test finishes by setting finished. Until then its proposed name carries a
// suffix, so one promise shows two names over its life; writes decides what a placement reports.
class Promise final : public DragOutPromise {
public:
    explicit Promise(std::string name) : name(std::move(name)) {}
    std::string proposedName() const override { return finished ? name : name + ".downloading"; }
    std::optional<std::string> finishedFilePath() const override { return finished; }
    bool placeInFolder(const std::string& directory) override {
        placedIn.push_back(directory);
        return writes;
    }
    void deliverToDownloadsWhenDone() override { ++toDownloads; }

    std::string name;
    std::optional<std::string> finished;
    bool writes = true;
    std::vector<std::string> placedIn;
    int toDownloads = 0;
};

// Records each call and makes items at once. A test steers it beforehand: blobs in failed give no
// item, blobs in files give an arrived one, and the rest give a promise.
class Coordinator final : public DragOutCoordinatorApi {
public:
    std::optional<DragOutDraggingItem> makeDraggingItem(const DragOutItemDescriptor& item, double x, double y,
                                                        int offsetIndex) override {
        made.push_back(item.blobID);
        if (failed.contains(item.blobID)) return std::nullopt;
        // The promise is also kept under its blob ID so that a test can reach it; a second call
        // for the same blob puts a new one in its place.
        auto drag = files.contains(item.blobID)
                        ? arrived(item.blobID, files[item.blobID])
                        : promised(item.blobID, promises[item.blobID] = std::make_shared<Promise>(item.filename));
        // Each further item is shifted by 6 so that several do not cover one another: with x =
        // 900, index 0 lands at 876 and index 1 at 882.
        drag.x = x - 24 + 6 * offsetIndex;
        drag.y = y - 24 + 6 * offsetIndex;
        return drag;
    }
    void noteDraggingSessionEnded(const std::vector<std::string>& blobIDs, bool accepted) override {
        ended.push_back({blobIDs, accepted});
    }
    void abandonUnclaimedDragOut(const std::string& blobID) override { abandoned.push_back(blobID); }

    std::set<std::string> failed;
    std::map<std::string, std::string> files;
    std::map<std::string, std::shared_ptr<Promise>> promises;
    std::vector<std::string> made, abandoned;
    std::vector<std::pair<std::vector<std::string>, bool>> ended;
};

// Plays the X property through which the source proposes a file name and the target answers with a
// URI. Without a window nothing is published or recorded.
class Channel final : public DirectSaveChannel {
public:
    bool publishName(const std::string& name) override {
        if (!hasWindow) return false;
        published.push_back(name);
        return true;
    }
    std::optional<std::string> targetURI() override { return uri; }

    bool hasWindow = true;
    std::vector<std::string> published;
    std::optional<std::string> uri;
};

const DragOutItemDescriptor kReport{"blob-1", "report.pdf", 4096};
const DragOutItemDescriptor kPhoto{"blob-2", "photo.jpg", 100};

class ProxyDragOutTest : public ::testing::Test {
protected:
    ProxyDragOutTest() {
        timers.advance(std::chrono::hours(1));
        view.resize(800, 500);
        view.remoteWindowID = 7;
        view.remoteLogicalSize = {800, 500};
        view.setDragOutCoordinator(&coordinator);
        view.dragOut().setDirectSaveChannel(channel);
        // Takes the place of the blocking drag loop: it returns dropAction at once, as if the
        // target had chosen it. duringDrag runs inside the call, so what it sends to the view
        // arrives while the local drag is still on.
        view.dragOut().setDragRunner([this](QDrag& drag) {
            ++runs;
            data = dynamic_cast<DragOutMimeData*>(drag.mimeData());
            if (duringDrag) duringDrag(drag);
            return dropAction;
        });
    }

    // Qt tells the button that changed from the buttons held. A move changes none but still holds
    // the left one, and a release names the left one while none is held any more; the view needs
    // both right to follow a press.
    void mouse(QEvent::Type type, QPointF at) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, view.mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    }
    void press(QPointF at) { mouse(QEvent::MouseButtonPress, at); }
    void dragTo(QPointF at) { mouse(QEvent::MouseMove, at); }
    void release(QPointF at) { mouse(QEvent::MouseButtonRelease, at); }
    // The local drag runs from the event loop once it began.
    void waitForTheDrag(int count = 1) {
        // The limit keeps a drag that never runs from hanging the test; the check below then fails
        // with the number of runs seen.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (runs < count && std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents();
        ASSERT_EQ(runs, count);
    }
    std::vector<Mouse> micesSince(std::size_t from) const {
        return {sink.mice.begin() + std::ptrdiff_t(from), sink.mice.end()};
    }

    ManualTimers timers;
    RecordingSink sink;
    Coordinator coordinator;
    std::shared_ptr<Channel> channel = std::make_shared<Channel>();
    std::vector<std::string> log;
    // Declared after the timers, sink, coordinator and log it uses, so that it is destroyed before
    // them. Its destruction can still send events to the sink, as a test below shows.
    ProxyInteractiveView view{timers, timers, &sink, nullptr, [this](const std::string& line) { log.push_back(line); }};
    int runs = 0;
    // Borrowed from the drag, not owned; null until a drag has run.
    DragOutMimeData* data = nullptr;
    Qt::DropAction dropAction = Qt::CopyAction;
    std::function<void(QDrag&)> duringDrag;
};

// With the pointer already outside, the offer itself begins the drag. The remote drag is ended in
// two rounds: a drag event at (12, 12) with key 53 down and up at once, then 45 ms later the key
// once more and the release.
TEST_F(ProxyDragOutTest, AnOfferWithThePointerOutsideBeginsTheDragAndEndsTheRemoteOne) {
    press({400, 250});
    dragTo({400, 120});
    // In a view 800 wide, 799 already counts as outside, while 797 in the next test is still
    // inside. A fast pointer may never report a place beyond the edge.
    dragTo({799, 120});  // on the inset edge: outside the inner area
    const std::size_t before = sink.mice.size();
    ASSERT_TRUE(view.deliverDragOutItems({kReport}));
    // The drag counts as started as soon as the offer is taken, though the runner is called only
    // later from the event loop.
    EXPECT_TRUE(view.dragOut().didStartLocalDragOut());
    EXPECT_EQ(view.dragOut().activeBlobIDs(), (std::vector<std::string>{"blob-1"}));
    EXPECT_TRUE(view.dragOut().pendingItems().empty());
    EXPECT_EQ(micesSince(before), (std::vector<Mouse>{{7, 12, 12, 3, 0, 1, 0}}));
    EXPECT_EQ(sink.keys, (std::vector<Key>{{7, 53, true, false, 0}, {7, 53, false, false, 0}}));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Captured 1 dragged file(s) — drop onto Desktop or Finder");
    // 44 ms bring nothing new and the 45th brings the second round, so the delay is pinned to the
    // millisecond.
    timers.advance(std::chrono::milliseconds(44));
    EXPECT_EQ(sink.keys.size(), 2U);
    timers.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(sink.keys, (std::vector<Key>{{7, 53, true, false, 0},
                                           {7, 53, false, false, 0},
                                           {7, 53, true, false, 0},
                                           {7, 53, false, false, 0}}));
    EXPECT_EQ(micesSince(before), (std::vector<Mouse>{{7, 12, 12, 3, 0, 1, 0}, {7, 12, 12, 2, 0, 0, 0}}));
    waitForTheDrag();
    EXPECT_EQ(coordinator.made, (std::vector<std::string>{"blob-1"}));
    // The copy action returned by the runner is reported as accepted.
    EXPECT_EQ(coordinator.ended, (std::vector<std::pair<std::vector<std::string>, bool>>{{{"blob-1"}, true}}));
    // The local drag swallows the real release, so the view has to clear its press state itself
    // when the drag ends.
    EXPECT_FALSE(view.dragOut().isLocalLeftMouseDown());
    EXPECT_FALSE(view.dragOut().didStartLocalDragOut());
}

// Offers made while the pointer is inside are only collected. The move that crosses the edge turns
// the whole collection into one local drag.
TEST_F(ProxyDragOutTest, InsideTheWindowTheDragStaysRemoteUntilThePointerLeaves) {
    press({400, 250});
    ASSERT_TRUE(view.deliverDragOutItems({kReport}));
    // A repeated offer is answered with true but not added, so the pending list holds each blob
    // once.
    ASSERT_TRUE(view.deliverDragOutItems({kReport}));
    ASSERT_TRUE(view.deliverDragOutItems({kPhoto}));
    EXPECT_EQ(view.dragOut().pendingItems(), (std::vector<DragOutItemDescriptor>{kReport, kPhoto}));
    dragTo({600, 250});
    dragTo({797, 250});
    // The press and two drags: the offers have not stopped the events going to the host.
    ASSERT_EQ(sink.mice.size(), 3U);
    EXPECT_EQ(sink.mice[2].type, 3);
    EXPECT_FALSE(view.dragOut().didStartLocalDragOut());
    dragTo({810, 250});
    EXPECT_TRUE(view.dragOut().didStartLocalDragOut());
    // Taken after the crossing, so that the events ending the remote drag are not counted against
    // the next move.
    const std::size_t before = sink.mice.size();
    dragTo({900, 250});
    EXPECT_EQ(sink.mice.size(), before);  // the local drag's
    EXPECT_EQ(view.dragOut().activeBlobIDs(), (std::vector<std::string>{"blob-1", "blob-2"}));
    // A drop nobody took still ends the session with every blob named, only with accepted false.
    // Abandoning is for offers that never became a drag.
    dropAction = Qt::IgnoreAction;
    waitForTheDrag();
    EXPECT_EQ(coordinator.ended,
              (std::vector<std::pair<std::vector<std::string>, bool>>{{{"blob-1", "blob-2"}, false}}));
    EXPECT_TRUE(coordinator.abandoned.empty());
}

// No local drag began, so the remote one is not cancelled: no keys are sent, and the release goes
// out at its own place (410, 250) rather than at (12, 12).
TEST_F(ProxyDragOutTest, AReleaseWithAnOfferPendingAbandonsItAndReachesTheHost) {
    press({400, 250});
    ASSERT_TRUE(view.deliverDragOutItems({kReport}));
    release({410, 250});
    EXPECT_EQ(coordinator.abandoned, (std::vector<std::string>{"blob-1"}));
    ASSERT_EQ(sink.mice.size(), 2U);
    EXPECT_EQ(sink.mice[1], (Mouse{7, 410, 250, 2, 0, 1, 0}));
    EXPECT_TRUE(sink.keys.empty());
    EXPECT_FALSE(view.deliverDragOutItems({kPhoto})) << "after the release";
    EXPECT_TRUE(coordinator.made.empty());
}

// An offer needs a press that is still the remote's. Before the press, with an empty list, or once
// the local drag has begun, it is refused, and the caller learns this from the return value.
TEST_F(ProxyDragOutTest, OffersOutsideAPressOrAfterItsDragBeganAreRefused) {
    EXPECT_FALSE(view.deliverDragOutItems({kReport}));
    press({400, 250});
    EXPECT_FALSE(view.deliverDragOutItems({}));
    // Left of the view counts as outside too, so the next offer begins the drag at once and the
    // one after it comes too late.
    dragTo({-20, 250});
    ASSERT_TRUE(view.deliverDragOutItems({kReport}));
    EXPECT_FALSE(view.deliverDragOutItems({kPhoto}));
    waitForTheDrag();
    // A new press starts from nothing.
    press({400, 250});
    EXPECT_TRUE(view.dragOut().pendingItems().empty());
    EXPECT_TRUE(view.dragOut().activeBlobIDs().empty());
    EXPECT_TRUE(view.deliverDragOutItems({kPhoto}));
}

// Items are made only when the drag is to begin. If none can be made the offer stays pending, each
// further move outside tries again, and the release finally abandons it.
TEST_F(ProxyDragOutTest, WhenEveryTransferFailedNoDragBeginsAndTheReleaseAbandonsThem) {
    coordinator.failed = {"blob-1"};
    press({400, 250});
    ASSERT_TRUE(view.deliverDragOutItems({kReport}));
    const std::size_t before = sink.mice.size();
    dragTo({900, 250});
    dragTo({950, 250});
    EXPECT_FALSE(view.dragOut().didStartLocalDragOut());
    EXPECT_EQ(sink.mice.size(), before) << "a drag outside goes to no one";
    // One try for each of the two moves outside.
    EXPECT_EQ(coordinator.made, (std::vector<std::string>{"blob-1", "blob-1"}));
    dragTo({400, 250});
    EXPECT_EQ(sink.mice.size(), before + 1) << "inside it is the host's again";
    release({400, 250});
    EXPECT_EQ(coordinator.abandoned, (std::vector<std::string>{"blob-1"}));
    // Gives a drag queued by mistake the chance to run, so that the zero below means something.
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(sink.keys.empty());
}

// The pointer is outside already. The failed blob alone begins nothing and stays pending; the
// second offer tries both again and starts with the one that could be made.
TEST_F(ProxyDragOutTest, OneFailedTransferIsLeftOutAndTheOtherStillDrags) {
    coordinator.failed = {"blob-1"};
    press({400, 250});
    dragTo({900, 250});
    ASSERT_TRUE(view.deliverDragOutItems({kReport}));
    EXPECT_FALSE(view.dragOut().didStartLocalDragOut());
    ASSERT_TRUE(view.deliverDragOutItems({kPhoto}));
    EXPECT_EQ(view.dragOut().activeBlobIDs(), (std::vector<std::string>{"blob-2"}));
    waitForTheDrag();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->items().size(), 1U);
}

// The view must know its own drag by more than the absence of files, so the item here has a real
// path and its data carries a file URL.
TEST_F(ProxyDragOutTest, ItsOwnFilesDraggedBackShowNoOverlay) {
    press({400, 250});
    dragTo({900, 250});
    bool accepted = true;
    duringDrag = [&](QDrag& drag) {
        QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
        // Starting from ignored, the event can only end up accepted if the view accepts it.
        enter.ignore();
        QCoreApplication::sendEvent(&view, &enter);
        accepted = enter.isAccepted();
    };
    coordinator.files["blob-1"] = "/etc/hostname";
    ASSERT_TRUE(view.deliverDragOutItems({kReport}));
    waitForTheDrag();
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(view.dropOverlay().isVisibleTo(&view));
}

// The second round of ending events normally waits 45 ms. Destroying the view sends it right away,
// since otherwise the host would be left with a drag that is never released.
TEST_F(ProxyDragOutTest, ARemoteDragStillBeingEndedGetsItsLastEventsWhenTheViewGoes) {
    // Shares the timers and the sink with the fixture's view; the window ID 9 tells its events
    // apart.
    auto other = std::make_unique<ProxyInteractiveView>(timers, timers, &sink, nullptr, nullptr);
    other->resize(800, 500);
    other->remoteWindowID = 9;
    other->setDragOutCoordinator(&coordinator);
    other->dragOut().setDragRunner([](QDrag&) { return Qt::IgnoreAction; });
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(400, 250), QPointF(400, 250), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(other.get(), &down);
    QMouseEvent out(QEvent::MouseMove, QPointF(-5, 250), QPointF(-5, 250), Qt::NoButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(other.get(), &out);
    ASSERT_TRUE(other->deliverDragOutItems({kReport}));
    other.reset();
    EXPECT_EQ(sink.keys.size(), 4U);
    EXPECT_EQ(sink.mice.back(), (Mouse{9, 12, 12, 2, 0, 0, 0}));
    // The timer must be gone with the view: firing now would send the events twice or touch a
    // destroyed object.
    timers.advance(std::chrono::seconds(1));
    EXPECT_EQ(sink.keys.size(), 4U);
}

// What the drag's data answers a drop target.
class DragOutMimeDataTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<Channel> channel = std::make_shared<Channel>();
    std::shared_ptr<Promise> arriving = std::make_shared<Promise>("report.pdf");
    std::string folder() const { return dir.path().toStdString(); }
};

// With a path in hand there is nothing to save directly, so that format is missing and no name is
// published, even though a channel is there.
TEST_F(DragOutMimeDataTest, AFinishedFileIsItsUriAndNoDirectSave) {
    DragOutMimeData data({arrived("b", folder() + "/in box/a b.txt")}, channel);
    EXPECT_EQ(data.formats(), QStringList{"text/uri-list"});
    EXPECT_EQ(data.urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(folder() + "/in box/a b.txt"))});
    EXPECT_FALSE(data.publishProposedName());
    EXPECT_TRUE(channel->published.empty());
}

// A name is published once and again only when it changes: three calls, but two names, since
// finishing the file drops the suffix.
TEST_F(DragOutMimeDataTest, AFileStillArrivingIsOfferedForADirectSave) {
    DragOutMimeData data({promised("b", arriving)}, channel);
    EXPECT_EQ(data.formats(), (QStringList{"text/uri-list", "XdndDirectSave0"}));
    EXPECT_TRUE(data.publishProposedName());
    EXPECT_TRUE(data.publishProposedName());
    arriving->finished = "/inbox/report.pdf";
    EXPECT_TRUE(data.publishProposedName());
    EXPECT_EQ(channel->published, (std::vector<std::string>{"report.pdf.downloading", "report.pdf"}));
    // Without a channel (not on X) only URIs are offered.
    DragOutMimeData plain({promised("b", arriving)}, nullptr);
    EXPECT_EQ(plain.formats(), QStringList{"text/uri-list"});
    // A channel that cannot publish yet makes the call fail instead of counting the name as
    // published.
    channel->hasWindow = false;
    DragOutMimeData early({promised("c", std::make_shared<Promise>("x"))}, channel);
    EXPECT_FALSE(early.publishProposedName());
}

// Reading the direct save format is what triggers the placement. Only the folder of the target's
// URI is used, its file name is not passed on, and the answer is S for success or E for an error.
TEST_F(DragOutMimeDataTest, TheTargetsFolderGetsTheFileAndTheAnswerS) {
    DragOutMimeData data({promised("b", arriving)}, channel);
    channel->uri = "file://" + folder() + "/whatever-name.pdf";
    EXPECT_EQ(data.data("XdndDirectSave0"), QByteArray("S"));
    EXPECT_EQ(arriving->placedIn, (std::vector<std::string>{folder()}));
    // A file URI may name the local host, which is the same as naming none.
    channel->uri = "file://localhost" + folder() + "/x";
    EXPECT_EQ(data.data("XdndDirectSave0"), QByteArray("S"));
    arriving->writes = false;
    EXPECT_EQ(data.data("XdndDirectSave0"), QByteArray("E"));
}

// The URI comes from another program, so it has to be a file URI of this host with an absolute
// path in an existing folder. Every other answer is E before the promise is asked to place
// anything.
TEST_F(DragOutMimeDataTest, AnyOtherUriTheTargetWritesIsAnErrorAndNothingIsPlaced) {
    // The explicit length 4 keeps the null character inside the string; without it the text would
    // end after the a. The case with two dots would climb out of the folder it starts in.
    const std::string cases[] = {
        "",
        "http://example.invalid/a.pdf",
        "file:relative/a.pdf",
        "file://elsewhere.invalid" + folder() + "/a.pdf",
        "file://" + folder() + "/missing/a.pdf",
        "file://" + folder() + "/a.pdf/../../etc/",
        std::string("file://") + folder() + std::string("/a\0b", 4),
        "file://" + folder() + "/" + std::string(5000, 'a'),
        "not a uri at all %%%",
    };
    DragOutMimeData data({promised("b", arriving)}, channel);
    for (const auto& uri : cases) {
        channel->uri = uri;
        EXPECT_EQ(data.data("XdndDirectSave0"), QByteArray("E")) << uri;
    }
    // A target that wrote no URI at all gets the same answer.
    channel->uri.reset();
    EXPECT_EQ(data.data("XdndDirectSave0"), QByteArray("E"));
    EXPECT_TRUE(arriving->placedIn.empty());
}

// A URI list can only name files that exist, so the unfinished one is left out and sent to the
// downloads folder instead. Targets may read the data repeatedly, yet that request is made once.
TEST_F(DragOutMimeDataTest, ATargetAskingOnlyForUrisGetsNoneOfAMissingFileWhichGoesToDownloads) {
    DragOutMimeData data({promised("b", arriving), arrived("c", "/inbox/c.txt")}, channel);
    EXPECT_EQ(data.data("text/uri-list"), QByteArray("file:///inbox/c.txt\r\n"));
    EXPECT_EQ(data.data("text/uri-list"), QByteArray("file:///inbox/c.txt\r\n"));
    EXPECT_EQ(arriving->toDownloads, 1);
    arriving->finished = "/inbox/report.pdf";
    // Once finished it is listed again, in the order of the items; each line ends in CR LF as the
    // format demands.
    EXPECT_EQ(data.data("text/uri-list"), QByteArray("file:///inbox/report.pdf\r\nfile:///inbox/c.txt\r\n"));
    EXPECT_EQ(arriving->toDownloads, 1);
}

}  // namespace
}  // namespace quorvi::app
