// A dock proxy's test hook (test builds only): with QUORVI_TEST_CONTROL set, a socket at that path
// followed by ".proxy-<pid>", taken as the application's hook takes its own (TestControlSocket),
// one JSON request a line:
//   {"op":"dump"} -> {"ok":true,"appKey","generation","pid",
//                     "windows":[{"window","title","kind":"normal"|"popover","frame":{"x","y","width","height"}
//                                 (points, as the window keeps it),"width","height" (the window's size),
//                                 "visible","key","specKnown","xid","lead","pictures","keyframeRequests",
//                                 "watchdogFlushes","telemetry","heldKeys":[wire key codes],
//                                 "bar":{"wanted","visible","detached"},"hud"}...] (by remote window id),
//                     "hudRows":[{"blobID","filename","receivedBytes","totalBytes","phase"}...]}
//   {"op":"call","action":"failSurfaceOnce"|"keepSurfaceUnready","args":{"windowID":N}}
//     the surface of that remote window's next proxy window reports one failure / is never ready
// A failure answers {"ok":false,"error":...}.
#pragma once

#include "app/proxy/DockProxyRunner.hpp"
#include "app/testhook/TestControlSocket.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace quorvi::app {

class ProxyTestControl {
public:
    // The hook of `runner` when QUORVI_TEST_CONTROL names a socket; nothing otherwise, or (with
    // one error line) when its folder is not ours alone or listening fails.
    static std::shared_ptr<ProxyTestControl> fromEnvironment(DockProxyRunner& runner);

    explicit ProxyTestControl(DockProxyRunner& runner);
    bool listen(const std::string& path);

private:
    std::string handle(const std::string& request);
    nlohmann::json dump() const;

    DockProxyRunner& runner_;
    std::set<std::uint32_t> failOnce_;
    std::set<std::uint32_t> neverReady_;
    TestControlSocket socket_;  // last: requests reach the fields above
};

}  // namespace quorvi::app
