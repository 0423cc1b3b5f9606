// A proxy window's drag of remote files out to the local desktop. While the left button is held
// in the view the host may offer the file the remote application is dragging; once the pointer
// is outside the view's inner area (2 points in from each side) the offered files leave in a
// local, copy-only drag, and the remote drag is ended: a drag to (12, 12), Escape down and up,
// and 45 ms later Escape again and a release there with click count 0. A release before that
// abandons what was offered. Main thread.
#pragma once

#include "app/presentation/DragOutMimeData.hpp"
#include "app/presentation/DragOutPromise.hpp"
#include "app/support/Timers.hpp"

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDrag;

namespace quorvi::app {

class ProxyInputSink;

class ProxyDragOut final {
public:
    static constexpr double kInnerInset = 2;
    static constexpr Duration kSecondEscapeDelay = std::chrono::milliseconds(45);
    static constexpr std::uint32_t kEscapeKey = 53;
    // Runs the local drag to its end; the drop's action.
    using DragRunner = std::function<Qt::DropAction(QDrag&)>;

    ProxyDragOut(QWidget& view, Timers& timers, ProxyInputSink* bridge,
                 std::function<void(const std::string&)> onDebugLog);
    // A remote drag still being ended gets its last events now.
    ~ProxyDragOut();
    ProxyDragOut(const ProxyDragOut&) = delete;
    ProxyDragOut& operator=(const ProxyDragOut&) = delete;

    void setCoordinator(DragOutCoordinatorApi* coordinator) { coordinator_ = coordinator; }
    void setDirectSaveChannel(std::shared_ptr<DirectSaveChannel> channel) { channel_ = std::move(channel); }
    void setDragRunner(DragRunner runner) { runner_ = std::move(runner); }

    // The left button went down at `at` in the view.
    void notePress(QPointF at);
    // The pointer moved to `at` with the left button held: true when the move is the local
    // drag's and not sent to the host.
    bool takeDragMove(QPointF at, std::uint32_t remoteWindowID);
    // The left button went up: true when a local drag of this press ended the remote drag, so
    // the release is not sent either.
    bool noteRelease();
    // Files the host offers during the press: false once the press ended or its local drag began.
    bool deliver(const std::vector<DragOutItemDescriptor>& items, std::uint32_t remoteWindowID);

    bool isLocalLeftMouseDown() const { return isLocalLeftMouseDown_; }
    bool didStartLocalDragOut() const { return didStartLocalDragOut_; }
    const std::vector<DragOutItemDescriptor>& pendingItems() const { return pending_; }
    const std::vector<std::string>& activeBlobIDs() const { return active_; }
    // A drag of files out of a proxy window (this process's own drag-out data).
    static bool isDragOutData(const QMimeData* data);

private:
    bool isInsideInnerArea(QPointF at) const;
    void begin(QPointF at, std::uint32_t remoteWindowID);
    void run(QPointer<QDrag> drag);
    void sessionEnded(Qt::DropAction action);
    void finishRemoteDrag();

    QWidget& view_;
    Timers& timers_;
    ProxyInputSink* bridge_;
    std::function<void(const std::string&)> onDebugLog_;
    DragOutCoordinatorApi* coordinator_ = nullptr;
    std::shared_ptr<DirectSaveChannel> channel_;
    DragRunner runner_;
    std::vector<DragOutItemDescriptor> pending_;
    std::vector<std::string> active_;
    std::optional<QPointF> lastDragPoint_;
    bool isLocalLeftMouseDown_ = false;
    bool didStartLocalDragOut_ = false;
    TimerHandle secondEscape_;
    std::uint32_t endingWindowID_ = 0;  // the remote window whose drag the timer ends
};

}  // namespace quorvi::app
