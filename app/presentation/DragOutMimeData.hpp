// What a local drag of remote files carries, answered only when a target asks: "text/uri-list"
// of the files that have arrived, and, while one is still arriving, the direct save
// ("XdndDirectSave0"): the target writes the folder it wants the file in onto the drag's source
// window and asks; the answer is "S" once the file (or its placeholder) stands there, else "E".
// A target that only takes URIs while a file is missing gets none of that file, and the file goes
// to the Downloads folder once complete. Main thread.
#pragma once

#include "app/presentation/DragOutPromise.hpp"

#include <QMimeData>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvi::app {

// The X window a running drag speaks from: where a target that saves by name reads the proposed
// name and leaves the URI it chose.
class DirectSaveChannel {
public:
    virtual ~DirectSaveChannel() = default;
    // False while the drag has no source window (not started yet).
    virtual bool publishName(const std::string& name) = 0;
    // The URI the target wrote back, if any.
    virtual std::optional<std::string> targetURI() = 0;
};

class DragOutMimeData final : public QMimeData {
public:
    static constexpr const char* kDirectSaveType = "XdndDirectSave0";
    static constexpr std::size_t kMaxURIBytes = 4096;

    // `channel` may be null: no direct save is offered.
    DragOutMimeData(std::vector<DragOutDraggingItem> items, std::shared_ptr<DirectSaveChannel> channel);

    QStringList formats() const override;
    bool hasFormat(const QString& type) const override { return formats().contains(type); }
    // The name the direct save proposes now: the first file still arriving when the drag began.
    std::optional<std::string> proposedName() const;
    // Writes the proposed name onto the source window when it changed; false without a window.
    bool publishProposedName();
    const std::vector<DragOutDraggingItem>& items() const { return items_; }

    // The folder a target's URI names: a "file:" URI of this machine with an absolute path whose
    // folder exists; the target's own last component is not used.
    static std::optional<std::string> folderOf(const std::string& uri);

protected:
    QVariant retrieveData(const QString& type, QMetaType metaType) const override;

private:
    QByteArray uriList() const;
    QByteArray directSave() const;
    const DragOutDraggingItem* firstPromise() const;

    std::vector<DragOutDraggingItem> items_;
    std::shared_ptr<DirectSaveChannel> channel_;
    std::optional<std::string> published_;
    mutable std::set<std::string> sentToDownloads_;
};

}  // namespace quorvi::app
