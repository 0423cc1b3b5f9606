/*
 * Builds the bar's widgets once in the constructor and leaves the dot's tone and both texts to
 * apply(), which sets them all again from the model on each call.
 */
#include "app/mainwindow/BottomStatusBarView.hpp"

#include <QHBoxLayout>

namespace quorvi::app {

BottomStatusBarView::BottomStatusBarView(std::function<void()> copyLogs, QWidget* parent) : QWidget(parent) {
    setObjectName("quorvi.main.statusBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 7, 18, 7);
    row->setSpacing(8);
    dot_ = new DotView(this);
    status_ = new ElidedLabel(this);
    status_->setObjectName("quorvi.statusBar.line");
    status_->setFont(pixelFont(11.5));
    status_->setStyleSheet("color: #6e6e73");
    copyLogs_ = new QPushButton(this);
    copyLogs_->setObjectName("quorvi.statusBar.copyLogs");
    copyLogs_->setFont(pixelFont(11));
    // The callback must not be empty, since calling an empty std::function throws.
    QObject::connect(copyLogs_, &QPushButton::clicked, this, [fn = std::move(copyLogs)] { fn(); });
    row->addWidget(dot_);
    // Stretch 1 gives the line the spare width and keeps the button at the far end.
    row->addWidget(status_, 1);
    row->addWidget(copyLogs_);
}

void BottomStatusBarView::apply(const BottomStatusBarModel& model) {
    dot_->setTone(model.dotTone);
    status_->setFullText(qs(model.statusText));
    copyLogs_->setText(qs(model.copyLogsText));
}

}  // namespace quorvi::app
