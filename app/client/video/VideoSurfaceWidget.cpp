#include "app/client/video/VideoSurfaceWidget.hpp"

#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace quorvi::app::video {

VideoSurfaceWidget::VideoSurfaceWidget(const SteadyClock& clock, QWidget* parent) : QWidget(parent), clock_(clock) {
    // Every pixel is painted: no background first, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { showDue(); });
    // The surface calls on the render queue: pictures hop to the main thread in the order given.
    QPointer<VideoSurfaceWidget> self(this);
    surface_ = std::make_shared<DecodingSurface>(DecodingSurface::Display{
        [self](DecodedPicture picture) {
            QMetaObject::invokeMethod(
                self.data(), [self, picture = std::move(picture)]() mutable {
                    if (self) self->receive(std::move(picture));
                },
                Qt::QueuedConnection);
        },
        [self] {
            QMetaObject::invokeMethod(
                self.data(), [self] {
                    if (self) self->dropWaiting();
                },
                Qt::QueuedConnection);
        }});
}

double VideoSurfaceWidget::now() const {
    return std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
}

void VideoSurfaceWidget::receive(DecodedPicture picture) {
    if (picture.displayImmediately) {
        waiting_.clear();
        picture.presentationTime = now();
    }
    waiting_.push_back(std::move(picture));
    showDue();
}

void VideoSurfaceWidget::dropWaiting() {
    waiting_.clear();
    timer_.stop();
}

void VideoSurfaceWidget::showDue() {
    const double current = now();
    // The newest picture whose time has come; older ones are never shown.
    auto due = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->presentationTime <= current) due = it;
    }
    if (due != waiting_.end()) {
        // The image takes the picture's pixels over (no copy of the frame on the main thread). They
        // are opaque (alpha 0xff), so they are read as RGB32: painting them is a plain copy, with
        // no premultiplication.
        auto* pixels = new std::vector<std::uint32_t>(std::move(due->argb));
        current_ = QImage(
            reinterpret_cast<const uchar*>(pixels->data()), due->width, due->height, due->width * 4, QImage::Format_RGB32,
            [](void* owned) { delete static_cast<std::vector<std::uint32_t>*>(owned); }, pixels);
        // An image Qt refused (no pixels) did not take them over.
        if (current_.isNull()) delete pixels;
        waiting_.erase(waiting_.begin(), std::next(due));
        ++shownCount_;
        update();
    }
    timer_.stop();
    if (!waiting_.empty()) {
        const double next = std::min_element(waiting_.begin(), waiting_.end(), [](const auto& a, const auto& b) {
                                return a.presentationTime < b.presentationTime;
                            })->presentationTime;
        timer_.start(std::max(0, static_cast<int>(std::ceil((next - current) * 1000))));
    }
}

void VideoSurfaceWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (current_.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), current_);
}

}  // namespace quorvi::app::video
