// What the central store asks of the dock-proxy processes' manager.
#pragma once

namespace quorvi::app {

class DockProxyManagerApi {
public:
    virtual ~DockProxyManagerApi() = default;
    // Ends every proxy process.
    virtual void terminateAll() = 0;
};

}  // namespace quorvi::app
