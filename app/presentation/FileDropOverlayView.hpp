// The hint over a proxy window while files are dragged over it: a blue tint and border and, in
// the middle, a pill naming how many files go to which window. Takes no mouse events. Main thread.
#pragma once

#include <QLabel>
#include <QWidget>

#include <optional>
#include <string>

namespace quorvi::app {

class FileDropOverlayView final : public QWidget {
public:
    explicit FileDropOverlayView(QWidget* parent = nullptr);
    void setCount(int count, const std::optional<std::string>& targetTitle);
    QString text() const { return label_->text(); }
    QRect pillFrame() const { return pill_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    QLabel* label_;
    QRect pill_;
};

}  // namespace quorvi::app
