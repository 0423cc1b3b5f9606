#include "app/presentation/ProxyDragOut.hpp"

#include "app/bridge/ProxyInputSink.hpp"
#include "app/l10n/L10n.hpp"

#include <QDrag>
#include <QTimer>

namespace quorvi::app {

namespace {

constexpr std::uint8_t kUp = 2;
constexpr std::uint8_t kDrag = 3;
constexpr float kCorner = 12;
constexpr int kNamePublishMs = 50;

}  // namespace

ProxyDragOut::ProxyDragOut(QWidget& view, Timers& timers, ProxyInputSink* bridge,
                           std::function<void(const std::string&)> onDebugLog)
    : view_(view), timers_(timers), bridge_(bridge), onDebugLog_(std::move(onDebugLog)) {}

ProxyDragOut::~ProxyDragOut() {
    secondEscape_.cancel();
    finishRemoteDrag();
}

bool ProxyDragOut::isDragOutData(const QMimeData* data) { return dynamic_cast<const DragOutMimeData*>(data); }

bool ProxyDragOut::isInsideInnerArea(QPointF at) const {
    return QRectF(kInnerInset, kInnerInset, view_.width() - 2 * kInnerInset, view_.height() - 2 * kInnerInset)
        .contains(at);
}

void ProxyDragOut::notePress(QPointF at) {
    isLocalLeftMouseDown_ = true;
    didStartLocalDragOut_ = false;
    pending_.clear();
    active_.clear();
    lastDragPoint_ = at;
}

bool ProxyDragOut::takeDragMove(QPointF at, std::uint32_t remoteWindowID) {
    if (!isLocalLeftMouseDown_) return false;
    lastDragPoint_ = at;
    if (didStartLocalDragOut_) return true;
    if (pending_.empty() || isInsideInnerArea(at)) return false;
    // Out of the window with files on offer: the drag is ours now, whether or not it can begin.
    begin(at, remoteWindowID);
    return true;
}

bool ProxyDragOut::noteRelease() {
    isLocalLeftMouseDown_ = false;
    lastDragPoint_.reset();
    if (didStartLocalDragOut_) {
        didStartLocalDragOut_ = false;
        pending_.clear();
        return true;
    }
    const auto abandoned = std::move(pending_);
    pending_.clear();
    if (coordinator_)
        for (const auto& item : abandoned) coordinator_->abandonUnclaimedDragOut(item.blobID);
    return false;
}

bool ProxyDragOut::deliver(const std::vector<DragOutItemDescriptor>& items, std::uint32_t remoteWindowID) {
    if (items.empty() || !isLocalLeftMouseDown_ || didStartLocalDragOut_) return false;
    for (const auto& item : items) {
        const bool known = std::any_of(pending_.begin(), pending_.end(),
                                       [&](const DragOutItemDescriptor& p) { return p.blobID == item.blobID; });
        if (!known) pending_.push_back(item);
    }
    if (lastDragPoint_ && !isInsideInnerArea(*lastDragPoint_)) begin(*lastDragPoint_, remoteWindowID);
    return true;
}

void ProxyDragOut::begin(QPointF at, std::uint32_t remoteWindowID) {
    if (didStartLocalDragOut_ || pending_.empty() || !coordinator_) return;
    std::vector<DragOutDraggingItem> items;
    for (std::size_t i = 0; i < pending_.size(); ++i)
        if (auto item = coordinator_->makeDraggingItem(pending_[i], at.x(), at.y(), static_cast<int>(i)))
            items.push_back(std::move(*item));
    // Every transfer failed or was cancelled: the files stay offered, the next move out tries again.
    if (items.empty()) return;
    didStartLocalDragOut_ = true;
    active_.clear();
    for (const auto& item : items) active_.push_back(item.blobID);
    pending_.clear();
    if (remoteWindowID != 0 && bridge_) {
        // The remote application drops its own drag where nothing takes it.
        secondEscape_.cancel();
        finishRemoteDrag();
        bridge_->sendMouse(remoteWindowID, kCorner, kCorner, kDrag, 0, 1, 0);
        bridge_->sendKey(remoteWindowID, kEscapeKey, true, false, 0);
        bridge_->sendKey(remoteWindowID, kEscapeKey, false, false, 0);
        endingWindowID_ = remoteWindowID;
        secondEscape_ = timers_.after(kSecondEscapeDelay, [this] {
            secondEscape_.detach();
            finishRemoteDrag();
        });
    }
    if (onDebugLog_) onDebugLog_(L10n::f("log.proxy_dragout_ready", static_cast<int>(items.size())));
    const DragOutDraggingItem first = items.front();
    auto* drag = new QDrag(&view_);
    drag->setMimeData(new DragOutMimeData(std::move(items), channel_));
    if (!first.icon.isNull()) {
        drag->setPixmap(first.icon.pixmap(QSize(int(first.width), int(first.height))));
        drag->setHotSpot(QPoint(int(at.x() - first.x), int(at.y() - first.y)));
    }
    // The drag runs from the event loop: the offer that started it returns first.
    QTimer::singleShot(0, &view_, [this, pointer = QPointer<QDrag>(drag)] { run(pointer); });
}

void ProxyDragOut::run(QPointer<QDrag> drag) {
    if (!drag) return;
    auto* data = static_cast<DragOutMimeData*>(drag->mimeData());
    // The source window exists once the drag has started: the name goes there then, and again
    // when it changes (the file finished arriving).
    const QPointer<QTimer> publisher = new QTimer(drag);
    publisher->setInterval(kNamePublishMs);
    QObject::connect(publisher, &QTimer::timeout, drag, [data] { data->publishProposedName(); });
    publisher->start();
    QTimer::singleShot(0, drag, [data] { data->publishProposedName(); });
    const QPointer<QWidget> view(&view_);
    // Qt keeps the drag (and its data) after the drop until the target finished with it: a
    // target that saves by name asks once the drop has been made.
    const Qt::DropAction action = runner_ ? runner_(*drag) : drag->exec(Qt::CopyAction, Qt::CopyAction);
    // The name was read at the drop if at all.
    if (publisher) publisher->stop();
    if (!view) return;
    sessionEnded(action);
}

void ProxyDragOut::sessionEnded(Qt::DropAction action) {
    const auto blobIDs = std::move(active_);
    active_.clear();
    isLocalLeftMouseDown_ = false;
    didStartLocalDragOut_ = false;
    lastDragPoint_.reset();
    pending_.clear();
    if (coordinator_) coordinator_->noteDraggingSessionEnded(blobIDs, action != Qt::IgnoreAction);
}

void ProxyDragOut::finishRemoteDrag() {
    if (endingWindowID_ == 0 || !bridge_) return;
    const std::uint32_t window = endingWindowID_;
    endingWindowID_ = 0;
    bridge_->sendKey(window, kEscapeKey, true, false, 0);
    bridge_->sendKey(window, kEscapeKey, false, false, 0);
    bridge_->sendMouse(window, kCorner, kCorner, kUp, 0, 0, 0);
}

}  // namespace quorvi::app
