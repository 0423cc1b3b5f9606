#include "app/platform/linux/QtMainExecutor.hpp"

#include <QCoreApplication>
#include <QEvent>

#include <deque>
#include <mutex>

namespace quorvi::app::platform {

// The work waits in a queue of ours, under a mutex of ours: the poster's writes reach the main
// thread through it, not only through Qt's own event queue. (Qt's locks are futexes that a thread
// sanitizer does not see, so work handed over in Qt's queue alone looks unordered with its run.)
struct QtMainExecutor::Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> work;

    std::function<void()> take() {
        const std::lock_guard lock(mutex);
        if (work.empty()) return {};
        auto fn = std::move(work.front());
        work.pop_front();
        return fn;
    }
};

namespace {

// One posted event a piece of work; it never reads the event, which only wakes it.
class Receiver final : public QObject {
public:
    Receiver(std::shared_ptr<QtMainExecutor::Queue> queue, QObject* parent) : QObject(parent), queue_(std::move(queue)) {}

protected:
    void customEvent(QEvent*) override {
        if (auto fn = queue_->take()) fn();
    }

private:
    std::shared_ptr<QtMainExecutor::Queue> queue_;
};

}  // namespace

QtMainExecutor::QtMainExecutor(QObject* context)
    : queue_(std::make_shared<Queue>()), receiver_(new Receiver(queue_, context)), alive_(receiver_) {}

QtMainExecutor::~QtMainExecutor() { delete alive_.data(); }

void QtMainExecutor::post(std::function<void()> fn) {
    {
        const std::lock_guard lock(queue_->mutex);
        queue_->work.push_back(std::move(fn));
    }
    QCoreApplication::postEvent(receiver_, new QEvent(QEvent::User));
}

TaskContext mainTaskContext(Executor& executor, QObject* owner, CancelToken token) {
    // Read on the main thread only, at the task's resumes.
    return TaskContext{&executor, std::move(token), [guard = QPointer<QObject>(owner)] { return !guard.isNull(); }};
}

}  // namespace quorvi::app::platform
