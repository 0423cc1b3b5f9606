// What a local drag of files out of a remote window asks of the drag-out transfers: one drag item
// per remote file, made as the drag begins, and the drop's outcome at its end. A file still
// arriving is dragged as a promise that the drop target redeems by folder (a target that saves by
// name) or by accepting the drop (the file then goes to Downloads once complete). Main thread.
#pragma once

#include "app/presentation/DragOutItemDescriptor.hpp"

#include <QIcon>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app {

// What the view's drag asks of the coordinator for one dragged blob.
class DragOutPromise {
public:
    virtual ~DragOutPromise() = default;
    // "<name>.downloading" while the file arrives, else "<name>".
    virtual std::string proposedName() const = 0;
    // The inbox file once complete.
    virtual std::optional<std::string> finishedFilePath() const = 0;
    // The target named this folder (an existing directory): the placeholder, or the finished
    // file, is placed there under a free name. True once it stands there ("S"), false when the
    // transfer was cancelled or failed or the write failed ("E"). Waits for the write.
    virtual bool placeInFolder(const std::string& directory) = 0;
    // A target that does not save by name accepted the drop while the file was missing: the file
    // goes to the Downloads folder once complete, with its row in the transfer panel.
    virtual void deliverToDownloadsWhenDone() = 0;
};

// One item of a local drag.
struct DragOutDraggingItem {
    std::string blobID;
    // The item's image, in the view's points with the origin at the top left: 48 x 48 centred on
    // the drag's start, each later item 6 points further right and down.
    double x = 0;
    double y = 0;
    double width = 48;
    double height = 48;
    // A file that had already arrived: the inbox file itself, offered as a file URI.
    std::optional<std::string> filePath;
    // A file still arriving: its promise (kept alive by the drag while it holds it).
    std::shared_ptr<DragOutPromise> promise;
    // The file's type (a MIME type name) and its icon.
    std::string mimeType;
    QIcon icon;
};

// The coordinator as the interactive view calls it.
class DragOutCoordinatorApi {
public:
    virtual ~DragOutCoordinatorApi() = default;
    // Once per file when the view begins a local drag: `x`, `y` the drag's start in the view's
    // points (origin top left), `offsetIndex` the item's 0-based place in the drag. None when the
    // transfer failed or was cancelled.
    virtual std::optional<DragOutDraggingItem> makeDraggingItem(const DragOutItemDescriptor& item, double x, double y,
                                                                int offsetIndex) = 0;
    // The local drag ended: `accepted` when a target took the drop (copy), false when it was
    // dropped nowhere, refused or cancelled.
    virtual void noteDraggingSessionEnded(const std::vector<std::string>& blobIDs, bool accepted) = 0;
    // The button went up before a local drag began: the item that was pending is not wanted.
    virtual void abandonUnclaimedDragOut(const std::string& blobID) = 0;
};

}  // namespace quorvi::app
