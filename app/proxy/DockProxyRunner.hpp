// The dock-proxy role of the executable: started with "--dock-proxy" among its arguments, the
// process runs as a proxy and never builds the application.
#pragma once

namespace quorvi::app {

class DockProxyRunner {
public:
    // True when the arguments ask for a proxy; the proxy has then run to its end.
    static bool runIfRequested(int argc, char** argv);
};

}  // namespace quorvi::app
