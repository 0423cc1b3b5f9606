// What the central store asks of clipboard synchronisation.
#pragma once

#include <string>
#include <vector>

namespace quorvi::app {

class ClipboardSyncManagerApi {
public:
    virtual ~ClipboardSyncManagerApi() = default;
    virtual void setEnabled(bool enabled) = 0;
    // The clipboard's current content is the application's own write (with `files`, those files'):
    // it is not sent to peers.
    virtual void ignoreCurrentPasteboardChange(const std::vector<std::string>& files) = 0;
};

}  // namespace quorvi::app
