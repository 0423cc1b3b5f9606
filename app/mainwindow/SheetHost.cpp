/*
 * Drives the sheets from sync(), which first settles the open dialog and then opens the first slot
 * whose trigger holds. Closings arrive in finished(), which queues another sync() so that a
 * waiting trigger gets its turn. currentIndex_ has a meaning only while current_ is set.
 */
#include "app/mainwindow/SheetHost.hpp"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMetaObject>

namespace quorvi::app {

SheetHost::SheetHost(QWidget* window, QObject* owner) : QObject(owner), window_(window) {}

std::string SheetHost::currentName() const { return current_ ? slots_[currentIndex_].name : std::string(); }

void SheetHost::sync() {
    if (current_) {
        SheetSlot& slot = slots_[currentIndex_];
        if (!slot.holds()) {
            // done() emits finished() before it returns, and the flag tells that handler that the
            // trigger fell by itself and needs no reset.
            closingByTrigger_ = true;
            current_->done(QDialog::Accepted);
            closingByTrigger_ = false;
        } else {
            if (slot.refresh) slot.refresh(current_);
            return;
        }
    }
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i].holds()) continue;
        QDialog* dialog = slots_[i].make(window_);
        dialog->setWindowModality(Qt::WindowModal);
        // finished() deletes the dialog with deleteLater(), so Qt must not delete it on close as
        // well.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        if (slots_[i].refusesDismiss) dialog->installEventFilter(this);
        current_ = dialog;
        currentIndex_ = i;
        QObject::connect(dialog, &QDialog::finished, this, [this, i, dialog] { finished(i, dialog); });
        dialog->open();
        return;
    }
}

void SheetHost::finished(std::size_t index, QDialog* dialog) {
    if (current_ == dialog) current_ = nullptr;
    dialog->hide();
    dialog->deleteLater();
    // After the user closes a sheet its trigger still holds; without the reset the queued sync()
    // would open the same sheet again.
    if (!closingByTrigger_ && slots_[index].holds()) slots_[index].reset();
    // A trigger that waited for this sheet opens next, once the closing is done.
    QMetaObject::invokeMethod(this, [this] { sync(); }, Qt::QueuedConnection);
}

bool SheetHost::eventFilter(QObject* watched, QEvent* event) {
    // Spontaneous close events come from the window system. A close made by the program is let
    // through, so sync() can still end the sheet.
    if (event->type() == QEvent::Close && event->spontaneous()) {
        event->ignore();
        return true;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) return true;
    return QObject::eventFilter(watched, event);
}

}  // namespace quorvi::app
