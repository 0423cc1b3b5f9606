// The strip under the quick-connect card's fields that follows one client session: while it
// connects, the device's alias, the whole seconds waited (from the first one on, ticking once a
// second on the timers only while connecting), its status text and Cancel; after a failure the
// message in red with a close button; nothing at all for an idle or connected session.
#pragma once

#include "app/client/RemotePeerSessionApi.hpp"
#include "app/mainwindow/QuickConnectCardPresenter.hpp"
#include "app/mainwindow/ViewKit.hpp"
#include "app/support/Timers.hpp"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <functional>
#include <memory>

namespace quorvi::app {

class QuickConnectStepBanner final : public QFrame {
public:
    QuickConnectStepBanner(Timers& timers, std::function<void()> onCancel, std::function<void()> onDismissError,
                           QWidget* parent);

    // Follows `session` (none: hides); renders it now and, while it connects, once a second.
    void follow(std::shared_ptr<RemotePeerSessionApi> session);
    const QuickConnectBannerModel& model() const { return model_; }
    bool ticking() const { return tick_.pending(); }

    QLabel* title() const { return title_; }
    QLabel* elapsed() const { return elapsed_; }
    QLabel* status() const { return status_; }
    QPushButton* cancel() const { return cancel_; }
    QLabel* errorText() const { return errorText_; }
    QToolButton* close() const { return close_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();
    void scheduleTick();

    Timers& timers_;
    std::function<void()> onCancel_;
    std::function<void()> onDismissError_;
    std::shared_ptr<RemotePeerSessionApi> session_;
    QuickConnectBannerModel model_;
    TimerHandle tick_;
    QWidget* connectingRow_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* elapsed_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* errorText_ = nullptr;
    QToolButton* close_ = nullptr;
};

}  // namespace quorvi::app
