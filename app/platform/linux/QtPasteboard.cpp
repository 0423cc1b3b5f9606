/*
 * Reads and writes the desktop clipboard through Qt and keeps a counter that tells callers when
 * its contents may have changed. Each setter raises the counter itself, then clears and refills
 * the clipboard; the change signal raises it for other programs' copies. Readers ask Qt for the
 * current data on every call and return copies, so nothing is cached between calls.
 */
#include "app/platform/linux/QtPasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QList>
#include <QMimeData>
#include <QString>
#include <QUrl>

namespace quorvi::app::platform {

QtPasteboard::QtPasteboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    watch_ = QObject::connect(clipboard, &QClipboard::changed, [this, clipboard](QClipboard::Mode mode) {
        // Other modes, such as the X11 primary selection, are ignored, so merely selecting text
        // does not count as a change.
        if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) ++changes_;
    });
}

// The clipboard object belongs to the application and can outlive this one; without the
// disconnect, its next signal would call a lambda holding a dangling `this`.
QtPasteboard::~QtPasteboard() { QObject::disconnect(watch_); }

void QtPasteboard::setPlainText(const std::string& text) {
    ++changes_;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

void QtPasteboard::setFileURLs(const std::vector<std::string>& paths) {
    ++changes_;
    QList<QUrl> urls;
    QByteArray copied("copy");
    for (const std::string& path : paths) {
        const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
        urls.push_back(url);
        copied += "\n" + url.toEncoded();
    }
    // The clipboard takes ownership of this object when it is set, so it is not deleted here.
    auto* data = new QMimeData;
    data->setUrls(urls);
    data->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setMimeData(data, QClipboard::Clipboard);
}

// Copies the bytes of every offered format, in Qt's order, so the result stays valid after the
// clipboard changes. `setContents` accepts the same form to put it back.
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
    ++changes_;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    // Empty contents leave the clipboard cleared, with no data object set.
    if (contents.items.empty()) return;
    auto* data = new QMimeData;
    for (const auto& [type, bytes] : contents.items)
        data->setData(QString::fromStdString(type), QByteArray::fromStdString(bytes));
    clipboard->setMimeData(data, QClipboard::Clipboard);
}

std::vector<std::string> QtPasteboard::types() const {
    std::vector<std::string> list;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr) return list;
    for (const QString& format : data->formats()) list.push_back(format.toStdString());
    return list;
}

// A missing format gives no value, whereas a format that is present but has no bytes gives an
// empty string.
std::optional<std::string> QtPasteboard::data(const std::string& type) const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    const QString format = QString::fromStdString(type);
    if (data == nullptr || !data->hasFormat(format)) return std::nullopt;
    return data->data(format).toStdString();
}

std::optional<std::string> QtPasteboard::plainText() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data == nullptr || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

}  // namespace quorvi::app::platform
