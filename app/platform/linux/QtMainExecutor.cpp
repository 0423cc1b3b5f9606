#include "app/platform/linux/QtMainExecutor.hpp"

#include <QMetaObject>
#include <QPointer>

namespace quorvi::app::platform {

void postToMain(QObject* context, std::function<void()> fn) {
    if (context == nullptr) return;
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

void QtMainExecutor::post(std::function<void()> fn) {
    postToMain(context_, std::move(fn));
}

TaskContext mainTaskContext(Executor& executor, QObject* owner, CancelToken token) {
    // Read on the main thread only, at the task's resumes.
    return TaskContext{&executor, std::move(token), [guard = QPointer<QObject>(owner)] { return !guard.isNull(); }};
}

}  // namespace quorvi::app::platform
