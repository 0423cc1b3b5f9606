// The main thread's executor: work posted from any thread runs on `context`'s thread through its
// event loop, first in first out. `context` (the application object) outlives every poster; work
// still queued when it is destroyed is dropped.
#pragma once

#include "app/support/Executor.hpp"
#include "app/support/MainTask.hpp"

#include <QObject>
#include <QPointer>

#include <memory>

namespace quorvi::app::platform {

class QtMainExecutor final : public Executor {
public:
    // Made on `context`'s thread.
    explicit QtMainExecutor(QObject* context);
    // On `context`'s thread, once no one posts any more.
    ~QtMainExecutor() override;
    QtMainExecutor(const QtMainExecutor&) = delete;
    QtMainExecutor& operator=(const QtMainExecutor&) = delete;

    void post(std::function<void()> fn) override;

    struct Queue;

private:
    std::shared_ptr<Queue> queue_;
    // A child of the context that runs the work; `receiver_` is set once, for the posters.
    QObject* receiver_;
    QPointer<QObject> alive_;
};

// The context of a main-thread task that resumes on `executor` and stops at its next resume once
// `owner` is destroyed or `token` cancelled.
TaskContext mainTaskContext(Executor& executor, QObject* owner, CancelToken token = {});

}  // namespace quorvi::app::platform
