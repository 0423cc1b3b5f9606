// Re-renders the views once per turn of the event loop, however many changes came in that turn:
// every change marks the views stale, and the first mark of a turn queues one render.
#pragma once

#include <QObject>

#include <functional>
#include <vector>

namespace quorvi::app {

class ViewRefresh final : public QObject {
public:
    explicit ViewRefresh(QObject* parent = nullptr) : QObject(parent) {}
    void addRenderer(std::function<void()> render) { renderers_.push_back(std::move(render)); }
    // Something the views show changed: one render follows in this turn's queue.
    void schedule();
    // Renders now (and drops a queued render).
    void renderNow();
    // How many renders ran (for the tests and the benchmark).
    int renders() const { return renders_; }

private:
    std::vector<std::function<void()>> renderers_;
    bool queued_ = false;
    int renders_ = 0;
};

}  // namespace quorvi::app
