// The application's drag-out messages in a dock proxy: each goes to the transfers, and a file the
// host began dragging (or that finished with no drag holding it) is offered to the windows.
#pragma once

#include "app/presentation/DragOutTransferCoordinator.hpp"
#include "app/proxy/ParentToProxyControl.hpp"

#include <functional>
#include <vector>

namespace quorvi::app {

// Offers `items` to the windows' views in turn; true when one took them.
using DragOutOffer = std::function<bool(const std::vector<DragOutItemDescriptor>& items)>;

// True when `message` is a drag-out message (handled, or ignored for a missing field).
bool routeDragOutControl(const ParentToProxyControl& message, DragOutTransferCoordinator& coordinator,
                         const DragOutOffer& offer);

}  // namespace quorvi::app
