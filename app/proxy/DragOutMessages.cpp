/*
 * Turns drag-out control messages into calls on the transfer coordinator and, where a window has
 * to take the item, into a call of `offer`. A started transfer is registered first, and the
 * descriptor that comes back is offered. A finished one is offered if the coordinator does not
 * accept the completion, and abandoned if nobody takes it.
 */
#include "app/proxy/DragOutMessages.hpp"

#include "app/support/Uuid.hpp"

#include <filesystem>

namespace quorvi::app {

bool routeDragOutControl(const ParentToProxyControl& message, DragOutTransferCoordinator& coordinator,
                         const DragOutOffer& offer) {
    using K = ParentToProxyControl::Kind;
    const std::string filename = message.filename.value_or("file.bin");
    switch (message.kind) {
        case K::dragOutStarted: {
            if (!message.blobID) return true;
            const DragOutItemDescriptor item =
                coordinator.registerTransferStarted(*message.blobID, filename, message.totalBytes.value_or(0));
            if (offer) offer({item});
            return true;
        }
        case K::dragOutProgress:
            if (!message.blobID) return true;
            coordinator.updateTransferProgress(*message.blobID, filename, message.receivedBytes.value_or(0),
                                               message.totalBytes.value_or(0));
            return true;
        case K::dragOutCompleted: {
            if (!message.filePath || message.filePath->empty()) return true;
            // A finished file can be handed over even without an id, so a missing or empty blobID
            // is replaced by a fresh one. The completion, the offer and the abandoning below must
            // use the same id.
            const std::string blobID = message.blobID && !message.blobID->empty() ? *message.blobID : makeUuidV4();
            const std::filesystem::path inbox(*message.filePath);
            const std::uint64_t total = message.totalBytes.value_or(0);
            if (coordinator.markTransferCompleted(blobID, inbox, total)) return true;
            const DragOutItemDescriptor item{.blobID = blobID,
                                             .filename = dragout_files::safeFileName(inbox.filename().string()),
                                             .totalBytes = total};
            // An unset `offer` counts as nobody taking the item.
            if (!offer || !offer({item})) coordinator.abandonUnclaimedDragOut(blobID);
            return true;
        }
        case K::dragOutFailed:
            if (message.blobID) coordinator.markTransferFailed(*message.blobID);
            return true;
        default:
            return false;
    }
}

}  // namespace quorvi::app
