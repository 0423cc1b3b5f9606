#pragma once

// One saved device the application asks the online probe about, read from its JSON query list.

#include "core/error/QuorviError.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quorvi::ffi {

// {"id", "target", "pin", "endpoint_id"}: each a string or null (null and a missing key read as
// ""); other keys are skipped.
struct DeviceProbeQuery {
    std::string id;
    std::string target;
    std::string pin;
    std::string endpoint_id;

    bool operator==(const DeviceProbeQuery&) const = default;
};

// The queries of a text that must be one JSON array of query objects. A value of another type,
// a key given twice or any other malformation fails the whole text.
Result<std::vector<DeviceProbeQuery>> parse_device_probe_queries(std::string_view text);

}  // namespace quorvi::ffi
