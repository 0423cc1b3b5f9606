// A remote window's picture on screen: owns the decoding surface its renderer is configured with,
// keeps the decoded pictures until their time and shows the newest one whose time has come,
// stretched to the whole widget. Lives on the main thread.
#pragma once

#include "app/client/video/DecodingSurface.hpp"
#include "app/support/Clock.hpp"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <memory>

namespace quorvi::app::video {

class VideoSurfaceWidget final : public QWidget {
public:
    // `clock` is the renderer's timebase; it outlives the widget.
    explicit VideoSurfaceWidget(const SteadyClock& clock, QWidget* parent = nullptr);

    // The surface to configure the window's renderer with. It may outlive the widget: pictures
    // that arrive after the widget is gone are dropped.
    std::shared_ptr<DecodingSurface> surface() const { return surface_; }
    // Pictures shown so far.
    std::uint64_t shownCount() const { return shownCount_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void receive(DecodedPicture picture);
    void dropWaiting();
    void showDue();
    double now() const;

    const SteadyClock& clock_;
    std::shared_ptr<DecodingSurface> surface_;
    std::deque<DecodedPicture> waiting_;
    QImage current_;
    QTimer timer_;
    std::uint64_t shownCount_ = 0;
};

}  // namespace quorvi::app::video
