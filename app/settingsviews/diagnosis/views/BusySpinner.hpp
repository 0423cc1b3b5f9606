// A small turning arc for work under way (a check running), drawn in the accent colour; it turns
// only while shown.
#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace quorvi::app {

class BusySpinner final : public QWidget {
public:
    BusySpinner(int size, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QBasicTimer timer_;
    int angle_ = 0;
};

}  // namespace quorvi::app
