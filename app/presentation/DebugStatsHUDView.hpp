// A proxy window's telemetry overlay: three lines of receive statistics on a dark fill at the
// view's bottom-left corner. Takes no mouse events. Main thread.
#pragma once

#include "app/client/VideoStreamTelemetry.hpp"

#include <QLabel>
#include <QWidget>

namespace quorvi::app {

class DebugStatsHUDView final : public QWidget {
public:
    explicit DebugStatsHUDView(QWidget* parent = nullptr);
    void update(const VideoStreamTelemetry& telemetry, bool isIdle);
    // The waiting text in the current language.
    void showWaiting();
    QString text() const { return label_->text(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* label_;
};

}  // namespace quorvi::app
