/*
 * Turns the JSON query list into records through the shared strict readers, giving either all
 * queries or an error.
 */
#include "core/ffi/DeviceProbeQuery.hpp"

#include "core/protocol/StrictJson.hpp"

namespace quorvi::ffi {

using namespace protocol::json_read;

namespace {

Result<DeviceProbeQuery> read_query(const nlohmann::json& object) {
    if (!object.is_object()) return fail(QuorviError::protocol("probe query is not a JSON object"));
    DeviceProbeQuery q;
    // Pairs each key with the field it fills, so one loop reads all four and the first bad value
    // ends the record with its error.
    for (auto [key, out] : {std::pair{"id", &q.id}, std::pair{"target", &q.target}, std::pair{"pin", &q.pin},
                            std::pair{"endpoint_id", &q.endpoint_id}}) {
        if (auto r = read_string(object, key, *out); !r) return fail(r.error());
    }
    return q;
}

}  // namespace

Result<std::vector<DeviceProbeQuery>> parse_device_probe_queries(std::string_view text) {
    return parse_record_array(text, "probe queries", read_query);
}

}  // namespace quorvi::ffi
