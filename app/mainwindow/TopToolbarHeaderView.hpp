// The header above the page: the tab's title and subtitle, and the add-device button.
#pragma once

#include "app/mainwindow/TopToolbarHeaderPresenter.hpp"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>

namespace quorvi::app {

class TopToolbarHeaderView final : public QWidget {
public:
    TopToolbarHeaderView(std::function<void()> addDevice, QWidget* parent);
    void apply(const TopToolbarHeaderModel& model);
    QLabel* title() const { return title_; }
    QLabel* subtitle() const { return subtitle_; }
    QPushButton* addDevice() const { return addDevice_; }

private:
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QPushButton* addDevice_ = nullptr;
};

}  // namespace quorvi::app
