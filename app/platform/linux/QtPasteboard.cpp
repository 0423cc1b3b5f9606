#include "app/platform/linux/QtPasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QList>
#include <QMimeData>
#include <QString>
#include <QUrl>

namespace quorvi::app::platform {

void QtPasteboard::setPlainText(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

void QtPasteboard::setFileURLs(const std::vector<std::string>& paths) {
    QList<QUrl> urls;
    QByteArray copied("copy");
    for (const std::string& path : paths) {
        const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
        urls.push_back(url);
        copied += "\n" + url.toEncoded();
    }
    auto* data = new QMimeData;
    data->setUrls(urls);
    data->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setMimeData(data, QClipboard::Clipboard);
}

PasteboardContents QtPasteboard::contents() const {
    PasteboardContents contents;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr) return contents;
    for (const QString& format : data->formats()) {
        const QByteArray bytes = data->data(format);
        contents.items.emplace_back(format.toStdString(), bytes.toStdString());
    }
    return contents;
}

void QtPasteboard::setContents(const PasteboardContents& contents) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    if (contents.items.empty()) return;
    auto* data = new QMimeData;
    for (const auto& [type, bytes] : contents.items)
        data->setData(QString::fromStdString(type), QByteArray::fromStdString(bytes));
    clipboard->setMimeData(data, QClipboard::Clipboard);
}

}  // namespace quorvi::app::platform
