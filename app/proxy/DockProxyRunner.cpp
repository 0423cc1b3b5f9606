#include "app/proxy/DockProxyRunner.hpp"

#include <string_view>

namespace quorvi::app {

// The proxy itself comes with the proxy processes' own code; until then a proxy run ends at once.
bool DockProxyRunner::runIfRequested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--dock-proxy") return true;
    return false;
}

}  // namespace quorvi::app
