// The grip above the multi-host drawer: a full-width strip with a line along its top and a capsule
// in its middle, brighter while the pointer is over it or drags it. A drag (from 1 point of
// movement) reports its vertical translation in global coordinates, positive downwards, and its
// end; a double click asks for the default height. The up-down cursor shows over the grip.
#pragma once

#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

namespace quorvi::app {

struct DrawerDragActions {
    std::function<void(double dy)> changed{};
    std::function<void()> ended{};
};

// What a press, moves and the release make of a drag: it starts once the pointer has moved at
// least `minimumDistance` from the press, then reports each move's vertical translation.
class VerticalDragTracker {
public:
    explicit VerticalDragTracker(double minimumDistance) : minimumDistance_(minimumDistance) {}
    void press(QPoint global) { pressedAt_ = global, dragging_ = false; }
    // The translation to report, when the drag has started.
    std::optional<double> move(QPoint global);
    // Whether a drag ended (its end is to be reported).
    bool release();
    bool dragging() const { return dragging_; }

private:
    double minimumDistance_;
    std::optional<QPoint> pressedAt_;
    bool dragging_ = false;
};

class DrawerResizeHandle final : public QWidget {
public:
    static constexpr int kHeight = 8;

    DrawerResizeHandle(DrawerDragActions drag, std::function<void()> onDoubleClick, QWidget* parent);
    void retranslate();
    bool isHovering() const { return hovering_; }
    bool isDragging() const { return tracker_.dragging(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    DrawerDragActions drag_;
    std::function<void()> onDoubleClick_;
    VerticalDragTracker tracker_{1};
    bool hovering_ = false;
};

}  // namespace quorvi::app
