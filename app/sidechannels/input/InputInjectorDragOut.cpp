// Drag-out: during an injected drag, a drag source in the shared window takes the drag over; what
// it carries (files, else an image written to a private file) is reported once for that drag,
// for the store to send the client.
#include "app/sidechannels/input/InputInjector.hpp"

#include "app/services/QuorviLogger.hpp"
#include "app/sidechannels/input/DragOutFiles.hpp"
#include "app/support/XdgPaths.hpp"

#include <chrono>

namespace quorvi::app::input {

void InputInjector::checkDragPasteboardForDragOut() {
    if (!platform_ || !isRemoteMouseButtonDown_ || dragOutEmittedForCurrentDrag_) return;
    auto& drag = platform_->drag();
    const std::uint64_t count = drag.changeCount();
    if (count == dragPasteboardBaselineCount_) return;

    const auto files = regularFilesOf(drag.uris());
    if (!files.empty()) {
        dragOutEmittedForCurrentDrag_ = true;
        std::string names;
        std::vector<std::string> paths;
        for (const auto& f : files) {
            names += (names.empty() ? "" : ", ") + f.filename().string();
            paths.push_back(f.string());
        }
        QuorviLogger::shared().log(QuorviLogLevel::info, "DRAG",
                                   "detected files count=" + std::to_string(files.size()) + " names=[" + names + "]");
        if (onDragOutFilesDetected_) onDragOutFilesDetected_(paths);
        return;
    }
    if (const auto png = drag.imagePng(kMaxDraggedImageBytes))
        if (const auto dir = xdg::privateTempDir()) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
            if (const auto file = writeDraggedImage(*png, *dir, ms)) {
                dragOutEmittedForCurrentDrag_ = true;
                QuorviLogger::shared().log(QuorviLogLevel::info, "DRAG",
                                           "detected raw image -> temp=" + file->filename().string());
                if (onDragOutFilesDetected_) onDragOutFilesDetected_({file->string()});
                return;
            }
        }
    // Text or another kind: the baseline stays, so the next look of this drag tries again.
    std::string types;
    for (const auto& t : drag.types()) types += (types.empty() ? "" : ", ") + t;
    QuorviLogger::shared().log(QuorviLogLevel::debug, "DRAG",
                               "dragPB changed count=" + std::to_string(count) + " no file/img types=[" + types + "]");
}

}  // namespace quorvi::app::input
