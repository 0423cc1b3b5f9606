// The executable: a dock proxy when asked for one, else the application; --help and --version
// print and end without either.
#include "app/main/CommandLine.hpp"
#include "app/main/ExitWithoutDestructors.hpp"
#include "app/main/QuorviApp.hpp"
#include "app/proxy/DockProxyRunner.hpp"
#ifdef QUORVI_TEST_HOOKS
#include "app/testhook/ProxyTestControl.hpp"
#endif

#include <cstdio>
#include <cstdlib>
#include <span>

namespace {

#ifdef QUORVI_TEST_HOOKS
constexpr bool kTestHooks = true;
// A proxy's own hook beside the application's.
const quorvi::app::DockProxyRunner::Hook kProxyHook = [](quorvi::app::DockProxyRunner& runner) -> std::shared_ptr<void> {
    return quorvi::app::ProxyTestControl::fromEnvironment(runner);
};
#else
constexpr bool kTestHooks = false;
const quorvi::app::DockProxyRunner::Hook kProxyHook = {};
#endif

}  // namespace

int main(int argc, char** argv) {
    if (quorvi::app::DockProxyRunner::runIfRequested(argc, argv, kProxyHook)) return 0;
    using Request = quorvi::app::CommandLine::Request;
    const auto line = quorvi::app::CommandLine::parse(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
    switch (line.request) {
    case Request::help:
        std::fputs(quorvi::app::usageText().c_str(), stdout);
        return 0;
    case Request::version:
        std::fputs(quorvi::app::versionText(QUORVI_APP_VERSION, kTestHooks).c_str(), stdout);
        return 0;
    case Request::run:
        break;
    }
    // Everything of ours is saved and closed once this returns (settings, identity, log); the
    // libraries' exit-time destructors do not run (ExitWithoutDestructors.hpp says why).
    quorvi::app::endExitsWithoutDestructors();
    return quorvi::app::QuorviApp::run(argc, argv, line);
}
