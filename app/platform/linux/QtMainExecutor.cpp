#include "app/platform/linux/QtMainExecutor.hpp"

#include <QMetaObject>

namespace quorvi::app::platform {

void postToMain(QObject* context, std::function<void()> fn) {
    if (context == nullptr) return;
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

void QtMainExecutor::post(std::function<void()> fn) {
    postToMain(context_, std::move(fn));
}

}  // namespace quorvi::app::platform
