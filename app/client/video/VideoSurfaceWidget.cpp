#include "app/client/video/VideoSurfaceWidget.hpp"

#include <QMetaObject>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace quorvi::app::video {

// Wakes the widget from the render queue, never once the widget has begun to go: the widget is
// let go under the same lock that every wake-up is posted under, so nothing is posted to a widget
// being destroyed, and what the render queue wrote reaches the main thread through a lock the
// thread sanitizer sees (Qt's own are futexes it does not). The call goes by name, so that its event
// is made inside Qt, where the sanitizer does not follow it: one made here would be read on the
// main thread (by the window's event filters) after a hand-over the sanitizer cannot see.
struct VideoSurfaceWidget::Waker {
    std::mutex mutex;
    QObject* target = nullptr;

    void wake() {
        const std::lock_guard lock(mutex);
        if (target) QMetaObject::invokeMethod(target, "showDue", Qt::QueuedConnection);
    }
    void letGo() {
        const std::lock_guard lock(mutex);
        target = nullptr;
    }
};

VideoSurfaceWidget::VideoSurfaceWidget(const SteadyClock& clock, QWidget* parent)
    : QWidget(parent), clock_(clock), inbox_(std::make_shared<PictureInbox>()), waker_(std::make_shared<Waker>()) {
    // Every pixel is painted: no background first, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { showDue(); });
    // The surface calls on the render queue: pictures wait in the inbox, and the main thread is
    // woken once for those that came since it last looked.
    waker_->target = this;
    surface_ = std::make_shared<DecodingSurface>(DecodingSurface::Display{
        [waker = waker_, inbox = inbox_](DecodedPicture picture) {
            if (inbox->put(std::move(picture))) waker->wake();
        },
        [inbox = inbox_] { inbox->clear(); }});
}

VideoSurfaceWidget::~VideoSurfaceWidget() { waker_->letGo(); }

double VideoSurfaceWidget::now() const {
    return std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
}

void VideoSurfaceWidget::showDue() {
    const double current = now();
    // The newest picture whose time has come; older ones are never shown.
    PictureInbox::Taken taken = inbox_->take(current);
    if (taken.due) {
        const DecodedPicture& picture = *taken.due;
        // One image, converted into in place: its pixels are opaque (alpha 0xff), so they are
        // read as RGB32 and painting them is a plain copy, with no premultiplication.
        if (current_.width() != picture.width || current_.height() != picture.height) {
            current_ = QImage(picture.width, picture.height, QImage::Format_RGB32);
            current_.fill(Qt::black);
        }
        if (!current_.isNull() && picture.convertToArgb(current_.bits(), static_cast<int>(current_.bytesPerLine()))) {
            ++shownCount_;
            shownPresentationTime_ = picture.presentationTime;
            update();
        }
    }
    timer_.stop();
    if (taken.next) timer_.start(std::max(0, static_cast<int>(std::ceil((*taken.next - current) * 1000))));
}

void VideoSurfaceWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (current_.isNull() || shownCount_ == 0) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), current_);
}

}  // namespace quorvi::app::video
