// A remote window's picture on screen: owns the decoding surface its renderer is configured with,
// takes the decoded pictures through an inbox (at most two in flight), converts the newest one
// whose time has come into its one image and shows it stretched to the whole widget; the
// placeholder until a picture came. Lives on the main thread.
#pragma once

#include "app/client/video/DecodingSurface.hpp"
#include "app/client/video/PictureInbox.hpp"
#include "app/support/Clock.hpp"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace quorvi::app::video {

class VideoSurfaceWidget final : public QWidget {
    Q_OBJECT

public:
    // `clock` is the renderer's timebase; it outlives the widget.
    explicit VideoSurfaceWidget(const SteadyClock& clock, QWidget* parent = nullptr);
    ~VideoSurfaceWidget() override;
    VideoSurfaceWidget(const VideoSurfaceWidget&) = delete;
    VideoSurfaceWidget& operator=(const VideoSurfaceWidget&) = delete;

    // The surface to configure the window's renderer with. It may outlive the widget: pictures
    // that arrive after the widget is gone are dropped.
    std::shared_ptr<DecodingSurface> surface() const { return surface_; }
    // Pictures shown so far.
    std::uint64_t shownCount() const { return shownCount_; }
    // The presentation time of the picture on screen (0 before the first), which tells pictures apart.
    double shownPresentationTime() const { return shownPresentationTime_; }

    struct Waker;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Called by name from the render queue (Qt then makes the call's event itself).
    Q_INVOKABLE void showDue();
    double now() const;

    const SteadyClock& clock_;
    std::shared_ptr<PictureInbox> inbox_;
    std::shared_ptr<Waker> waker_;
    std::shared_ptr<DecodingSurface> surface_;
    QImage current_;
    QTimer timer_;
    std::uint64_t shownCount_ = 0;
    double shownPresentationTime_ = 0;
};

}  // namespace quorvi::app::video
