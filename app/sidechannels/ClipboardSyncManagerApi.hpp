// What the central store asks of clipboard synchronisation.
#pragma once

namespace quorvi::app {

class ClipboardSyncManagerApi {
public:
    virtual ~ClipboardSyncManagerApi() = default;
    virtual void setEnabled(bool enabled) = 0;
};

}  // namespace quorvi::app
