// The proxies' route table as the test hook's dump shows it (its top-level "proxyIPC"):
//   {"routes":{route key: app key}, "seen":[route keys], "early":{route key: [timestamps]},
//    "pending":{app key: {"controls":[kinds], "video":{window id: [[timestamp, flags]…]}}},
//    "channels":[app keys]}
#pragma once

#include "app/proxy/DockProxyIPCServerApi.hpp"

#include <nlohmann/json.hpp>

namespace quorvi::app {

nlohmann::json proxyIPCDump(const ProxyRouteTableSnapshot& snapshot);

}  // namespace quorvi::app
