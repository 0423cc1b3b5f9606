// The status bar below the page: the activity dot, the status line on one line (cut short, the
// whole text as its tooltip) and the Copy Logs button.
#pragma once

#include "app/mainwindow/BottomStatusBarPresenter.hpp"
#include "app/mainwindow/ViewKit.hpp"

#include <QPushButton>

#include <functional>

namespace quorvi::app {

class BottomStatusBarView final : public QWidget {
public:
    BottomStatusBarView(std::function<void()> copyLogs, QWidget* parent);
    void apply(const BottomStatusBarModel& model);
    DotView* dot() const { return dot_; }
    ElidedLabel* status() const { return status_; }
    QPushButton* copyLogs() const { return copyLogs_; }

private:
    DotView* dot_ = nullptr;
    ElidedLabel* status_ = nullptr;
    QPushButton* copyLogs_ = nullptr;
};

}  // namespace quorvi::app
