/*
 * Answers a drop target's requests during a drag, building each reply when asked. A
 * "text/uri-list" request returns URIs for the files that exist and marks the missing ones for
 * Downloads. A direct save first needs publishProposedName to put a name on the source window; the
 * target writes a URI back through the channel, and directSave turns it into a folder and has the
 * promises placed there. Items that already have a path take no part in the direct save.
 */
#include "app/presentation/DragOutMimeData.hpp"

#include <QUrl>

#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace quorvi::app {

namespace {

QString hostName() {
    char name[256] = {};
    // One byte is held back because a truncated host name may come without a terminator; the
    // zeroed last byte supplies it.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return QString::fromLocal8Bit(name);
}

}  // namespace

DragOutMimeData::DragOutMimeData(std::vector<DragOutDraggingItem> items, std::shared_ptr<DirectSaveChannel> channel)
    : items_(std::move(items)), channel_(std::move(channel)) {}

const DragOutDraggingItem* DragOutMimeData::firstPromise() const {
    for (const auto& item : items_)
        if (!item.filePath && item.promise) return &item;
    return nullptr;
}

QStringList DragOutMimeData::formats() const {
    QStringList types{QStringLiteral("text/uri-list")};
    if (channel_ && firstPromise()) types.push_back(QString::fromLatin1(kDirectSaveType));
    return types;
}

std::optional<std::string> DragOutMimeData::proposedName() const {
    const auto* item = firstPromise();
    if (!item) return std::nullopt;
    return item->promise->proposedName();
}

bool DragOutMimeData::publishProposedName() {
    if (!channel_) return false;
    const auto name = proposedName();
    if (!name) return false;
    if (published_ == name) return true;
    // published_ is set only after the channel accepts the name, so a failed attempt is tried
    // again on the next call.
    if (!channel_->publishName(*name)) return false;
    published_ = name;
    return true;
}

std::optional<std::string> DragOutMimeData::folderOf(const std::string& uri) {
    if (uri.empty() || uri.size() > kMaxURIBytes || uri.find('\0') != std::string::npos) return std::nullopt;
    const QUrl url(QString::fromUtf8(uri.data(), qsizetype(uri.size())), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file")) return std::nullopt;
    const QString host = url.host();
    if (!host.isEmpty() && host != QLatin1String("localhost") &&
        host.compare(hostName(), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const std::filesystem::path path(url.path(QUrl::FullyDecoded).toStdString());
    if (!path.is_absolute() || !path.has_parent_path()) return std::nullopt;
    const auto folder = path.parent_path();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error) || error) return std::nullopt;
    return folder.string();
}

QByteArray DragOutMimeData::uriList() const {
    QByteArray list;
    for (const auto& item : items_) {
        std::optional<std::string> path = item.filePath;
        if (!path && item.promise) path = item.promise->finishedFilePath();
        // A target may ask for the list repeatedly in one drag; insert().second is true only the
        // first time a blob is seen, so Downloads delivery is requested once per blob.
        if (path) {
            list += QUrl::fromLocalFile(QString::fromStdString(*path)).toEncoded() + "\r\n";
        } else if (item.promise && sentToDownloads_.insert(item.blobID).second) {
            // The target takes URIs only: this file reaches it through Downloads.
            item.promise->deliverToDownloadsWhenDone();
        }
    }
    return list;
}

QByteArray DragOutMimeData::directSave() const {
    if (!channel_) return "E";
    const auto uri = channel_->targetURI();
    const auto folder = uri ? folderOf(*uri) : std::nullopt;
    if (!folder) return "E";
    bool placed = false;
    for (const auto& item : items_) {
        if (item.filePath || !item.promise) continue;
        // The first refusal answers "E" for the whole drop, though files placed earlier in the
        // loop stay where they are.
        if (!item.promise->placeInFolder(*folder)) return "E";
        placed = true;
    }
    return placed ? "S" : "E";
}

QVariant DragOutMimeData::retrieveData(const QString& type, QMetaType) const {
    if (type == QLatin1String("text/uri-list")) return uriList();
    if (type == QLatin1String(kDirectSaveType) && firstPromise()) return directSave();
    return {};
}

}  // namespace quorvi::app
