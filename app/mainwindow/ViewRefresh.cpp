/*
 * Runs all renderers once for many marks, through a queued call.
 */
#include "app/mainwindow/ViewRefresh.hpp"

#include <QMetaObject>

namespace quorvi::app {

void ViewRefresh::schedule() {
    if (queued_) return;
    queued_ = true;
    QMetaObject::invokeMethod(this, [this] {
        if (queued_) renderNow();
    }, Qt::QueuedConnection);
}

void ViewRefresh::renderNow() {
    // Cleared first, so a mark made while rendering queues another pass.
    queued_ = false;
    ++renders_;
    for (const auto& render : renderers_) render();
}

}  // namespace quorvi::app
