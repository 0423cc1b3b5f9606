// The executable: a dock proxy when asked for one, else the application.
#include "app/main/QuorviApp.hpp"
#include "app/proxy/DockProxyRunner.hpp"

int main(int argc, char** argv) {
    if (quorvi::app::DockProxyRunner::runIfRequested(argc, argv)) return 0;
    return quorvi::app::QuorviApp::run(argc, argv);
}
