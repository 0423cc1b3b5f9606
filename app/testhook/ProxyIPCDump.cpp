/*
 * Turns a snapshot of the route table into JSON by copying its maps entry by entry; the snapshot
 * is left unchanged.
 */
#include "app/testhook/ProxyIPCDump.hpp"

#include <string>

namespace quorvi::app {

nlohmann::json proxyIPCDump(const ProxyRouteTableSnapshot& snapshot) {
    using nlohmann::json;
    // Starting from an explicit object makes an empty table print as {} instead of null.
    json pending = json::object();
    for (const auto& [appKey, kept] : snapshot.pending) {
        json video = json::object();
        for (const auto& [windowID, frames] : kept.video) {
            json list = json::array();
            for (const auto& [timestamp, flags] : frames) list.push_back(json::array({timestamp, flags}));
            // JSON object keys are strings, so window 7 is listed under "7", with its frames as
            // [timestamp, flags] pairs in the snapshot's order.
            video[std::to_string(windowID)] = std::move(list);
        }
        pending[appKey] = {{"controls", kept.controls}, {"video", std::move(video)}};
    }
    json routes = json::object();
    for (const auto& [routeKey, appKey] : snapshot.routes) routes[routeKey] = appKey;
    json early = json::object();
    for (const auto& [routeKey, stamps] : snapshot.early) early[routeKey] = stamps;
    return {{"routes", std::move(routes)},
            {"seen", snapshot.seen},
            {"early", std::move(early)},
            {"pending", std::move(pending)},
            {"channels", snapshot.channels}};
}

}  // namespace quorvi::app
