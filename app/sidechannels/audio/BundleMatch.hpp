// Whether an application identifier belongs to the shared applications: the identifier itself,
// one that continues a shared one after a dot, and for WeChat its helper processes.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quorvi::app {

bool bundleMatches(std::optional<std::string_view> bundleID, const std::set<std::string>& sharedBundles);

}  // namespace quorvi::app
