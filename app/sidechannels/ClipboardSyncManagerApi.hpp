// What the central store asks of clipboard synchronisation.
#pragma once

#include <string>
#include <vector>

namespace quorvi::app {

class ClipboardSyncManagerApi {
public:
    virtual ~ClipboardSyncManagerApi() = default;
    virtual void setEnabled(bool enabled) = 0;
    // Starts and stops watching the local clipboard and exchanging it with the peers.
    virtual void start() = 0;
    virtual void stop() = 0;
    // The clipboard's current content is the application's own write (with `files`, those files'):
    // it is not sent to peers.
    virtual void ignoreCurrentPasteboardChange(const std::vector<std::string>& files) = 0;
};

}  // namespace quorvi::app
