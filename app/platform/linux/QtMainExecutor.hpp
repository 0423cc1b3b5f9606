// The main thread's executor: work posted from any thread runs on `context`'s thread through its
// event loop, first in first out. `context` (the application object) outlives every poster; work
// still queued when it is destroyed is dropped.
#pragma once

#include "app/support/Executor.hpp"
#include "app/support/MainTask.hpp"

#include <QObject>

namespace quorvi::app::platform {

// Posts `fn` to run on `context`'s thread (a queued invokeMethod); dropped when `context` is gone.
void postToMain(QObject* context, std::function<void()> fn);

class QtMainExecutor final : public Executor {
public:
    explicit QtMainExecutor(QObject* context) : context_(context) {}
    void post(std::function<void()> fn) override;

private:
    QObject* context_;
};

// The context of a main-thread task that resumes on `executor` and stops at its next resume once
// `owner` is destroyed or `token` cancelled.
TaskContext mainTaskContext(Executor& executor, QObject* owner, CancelToken token = {});

}  // namespace quorvi::app::platform
