#include "app/platform/linux/QtPasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

namespace quorvi::app::platform {

void QtPasteboard::setPlainText(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

}  // namespace quorvi::app::platform
