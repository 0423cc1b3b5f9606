/*
 * Turns request records into JSON text and reply text into records, reporting failures as protocol
 * errors and not as exceptions. Requests are built key by key and pass through dump. Replies go
 * through parse_reply, which parses strictly and then runs a reader that first checks for required
 * keys with require and then reads the fields, with first_failure picking the error to report. A
 * record is returned only if its reader succeeded, so callers do not see a half-filled one.
 */
#include "core/wan/CoordBodies.hpp"

#include "core/protocol/StrictJson.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <initializer_list>

namespace quorvi::wan {

namespace json_read = protocol::json_read;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// nlohmann's dump throws when a string is not valid UTF-8, so a bad device name, for example,
// becomes an error result here.
Result<std::string> dump(const ordered_json& j) {
    try {
        return j.dump();
    } catch (const json::exception& e) {
        return fail(QuorviError::protocol(e.what()));
    }
}

// The reads in the braces have all run, from left to right, before this function starts. It does
// not stop later reads; it only returns the earliest error in list order.
Result<void> first_failure(std::initializer_list<Result<void>> reads) {
    for (const auto& read : reads) {
        if (!read) return fail(read.error());
    }
    return ok();
}

// Checks presence only: a key whose value is null or of the wrong type passes here and is left to
// the field readers. It must run before them because it also establishes that the value is an
// object.
Result<void> require(const json& object, std::initializer_list<const char*> keys) {
    if (!object.is_object()) return fail(QuorviError::protocol("not a JSON object"));
    for (const auto* key : keys) {
        if (!object.contains(key)) return fail(QuorviError::protocol(fmt::format("missing key \"{}\"", key)));
    }
    return ok();
}

// Parses `body` and reads the record with `read` (const json&, Record&) -> Result<void>.
template <typename Record, typename Read>
Result<Record> parse_reply(std::string_view body, Read read) {
    const auto parsed = json_read::parse_strict(body);
    if (!parsed) return fail(parsed.error());
    Record record;
    if (auto r = read(*parsed, record); !r) return fail(r.error());
    return record;
}

// Only `id` is required of an item. `item` may be partly filled on failure, so the caller must
// drop it.
Result<void> read_result_item(const json& j, BatchProbeResultItem& item) {
    if (auto r = require(j, {"id"}); !r) return r;
    return first_failure({json_read::read_string_not_null(j, "id", item.id), json_read::read_bool(j, "found", item.found),
                          json_read::read_bool(j, "online", item.online),
                          json_read::read_string_not_null(j, "device_name", item.device_name),
                          json_read::read_string_not_null(j, "device_id", item.device_id),
                          json_read::read_string_not_null(j, "endpoint_id", item.endpoint_id)});
}

}  // namespace

// ordered_json writes the keys in the order they are assigned here, whereas plain json would sort
// them by name.
Result<std::string> CoordRegisterReq::to_json() const {
    ordered_json j;
    j["device_code"] = device_code;
    j["device_id"] = device_id;
    j["device_name"] = device_name;
    j["endpoint_id"] = endpoint_id;
    j["pubkey_hex"] = pubkey_hex;
    j["pin_proof_hex"] = pin_proof_hex;
    j["ticket"] = ticket;
    j["timestamp_ms"] = timestamp_ms;
    j["signature_hex"] = signature_hex;
    return dump(j);
}

Result<std::string> CoordResolveBatchReq::to_json() const {
    ordered_json j;
    // The reference points into `j`, whose members sit in a vector, so adding another key to `j`
    // while `list` is in use could leave it dangling. No queries gives an empty array, not a
    // missing key.
    auto& list = j["queries"] = ordered_json::array();
    for (const auto& q : queries) {
        ordered_json item;
        item["id"] = q.id;
        item["endpoint_id"] = q.endpoint_id;
        item["device_code"] = q.device_code;
        item["pin_proof_hex"] = q.pin_proof_hex;
        list.push_back(std::move(item));
    }
    return dump(j);
}

Result<CoordRegisterResp> CoordRegisterResp::parse(std::string_view body) {
    return parse_reply<CoordRegisterResp>(body, [](const json& j, CoordRegisterResp& r) -> Result<void> {
        // assigned_code must be present even when `ok` is false. `message` is not required.
        if (auto req = require(j, {"ok", "assigned_code"}); !req) return req;
        return first_failure({json_read::read_bool(j, "ok", r.ok), json_read::read_string_not_null(j, "message", r.message),
                              json_read::read_string_not_null(j, "assigned_code", r.assigned_code)});
    });
}

Result<CoordResolveResp> CoordResolveResp::parse(std::string_view body) {
    return parse_reply<CoordResolveResp>(body, [](const json& j, CoordResolveResp& r) -> Result<void> {
        // Only `found` is required, so a reply for an unknown device need not carry the other
        // keys.
        if (auto req = require(j, {"found"}); !req) return req;
        return first_failure({json_read::read_bool(j, "found", r.found),
                              json_read::read_string_not_null(j, "device_code", r.device_code),
                              json_read::read_string_not_null(j, "device_id", r.device_id),
                              json_read::read_string_not_null(j, "device_name", r.device_name),
                              json_read::read_string_not_null(j, "endpoint_id", r.endpoint_id),
                              json_read::read_string_not_null(j, "ticket", r.ticket),
                              json_read::read_u64(j, "updated_at_ms", r.updated_at_ms),
                              json_read::read_bool(j, "online", r.online),
                              json_read::read_string_not_null(j, "error", r.error),
                              json_read::read_string_not_null(j, "message", r.message)});
    });
}

Result<CoordResolveBatchResp> CoordResolveBatchResp::parse(std::string_view body) {
    return parse_reply<CoordResolveBatchResp>(body, [](const json& j, CoordResolveBatchResp& r) -> Result<void> {
        // With no keys listed this checks only that the body is an object, which the lookup below
        // relies on.
        if (auto req = require(j, {}); !req) return req;
        const auto items = j.find("items");
        // A missing list counts as an empty result. A null one does not: it is present but no
        // array, so it fails the next check.
        if (items == j.end()) return ok();
        if (!items->is_array()) return fail(QuorviError::protocol("key \"items\": expected an array"));
        for (const auto& element : *items) {
            BatchProbeResultItem item;
            if (auto read = read_result_item(element, item); !read) {
                // Each earlier element has been added, so the current size is this element's
                // index: a bad third element is reported as items[2]. One bad element fails the
                // whole reply, including the items already read.
                return fail(QuorviError::protocol(fmt::format("items[{}]: {}", r.items.size(), read.error().detail())));
            }
            r.items.push_back(std::move(item));
        }
        return ok();
    });
}

}  // namespace quorvi::wan
