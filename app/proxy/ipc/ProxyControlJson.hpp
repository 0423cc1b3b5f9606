// The JSON text of the proxies' control messages: one compact object per message, keys the field
// names, absent fields left out, `kind` by its name.
//
// Reading is strict: the message is refused when `kind` is missing or names a kind of the other
// direction, when a value has the wrong type or does not fit its field, when a window spec or a
// screen-power snapshot lacks a field, or when the telemetry lacks one. A null is a missing key;
// unknown keys are ignored. Writing fails on a float that is not finite.
#pragma once

#include "app/proxy/ParentToProxyControl.hpp"
#include "app/proxy/ProxyToParentControl.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorvi::app::ProxyControlJson {

std::optional<std::string> encode(const ParentToProxyControl& message);
std::optional<std::string> encode(const ProxyToParentControl& message);

std::optional<ParentToProxyControl> decodeParentToProxy(std::string_view text);
std::optional<ProxyToParentControl> decodeProxyToParent(std::string_view text);

}  // namespace quorvi::app::ProxyControlJson
