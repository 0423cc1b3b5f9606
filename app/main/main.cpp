// The executable: a dock proxy when asked for one, else the application.
#include "app/main/QuorviApp.hpp"
#include "app/proxy/DockProxyRunner.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (quorvi::app::DockProxyRunner::runIfRequested(argc, argv)) return 0;
    const int status = quorvi::app::QuorviApp::run(argc, argv);
    // Everything of ours is saved and closed by now (settings, identity, log). The core keeps
    // process-wide worker threads (the shared LAN service) that are never joined; running the
    // exit-time destructors under them (OpenSSL's among them) would crash those threads, so the
    // process ends without them.
    std::fflush(nullptr);
    std::_Exit(status);
}
