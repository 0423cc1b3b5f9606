#pragma once

// The JSON bodies of the coordination service. Requests are written compact with every key, in
// the order of the fields below; a text that is not UTF-8 cannot be written. Replies are read in
// any key order, unknown keys ignored; a key given twice, a listed key of the wrong type (null
// included) or a missing required key fails the whole reply.

#include "core/error/QuorviError.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::wan {

// A host's registration ("/v1/register").
struct CoordRegisterReq {
    std::string device_code;
    std::string device_id;
    std::string device_name;
    std::string endpoint_id;
    std::string pubkey_hex;
    std::string pin_proof_hex;  // empty when the host has no proof to offer
    std::string ticket;
    std::uint64_t timestamp_ms = 0;
    std::string signature_hex;

    Result<std::string> to_json() const;
    bool operator==(const CoordRegisterReq&) const = default;
};

struct CoordRegisterResp {
    bool ok = false;           // required
    std::string message;
    std::string assigned_code; // required

    static Result<CoordRegisterResp> parse(std::string_view body);
};

struct CoordResolveResp {
    bool found = false;  // required
    std::string device_code;
    std::string device_id;
    std::string device_name;
    std::string endpoint_id;
    std::string ticket;
    std::uint64_t updated_at_ms = 0;
    bool online = false;
    std::string error;
    std::string message;

    static Result<CoordResolveResp> parse(std::string_view body);
    bool operator==(const CoordResolveResp&) const = default;
};

// One device of a batch lookup.
struct BatchProbeQueryItem {
    std::string id;  // the caller's, echoed in the result
    std::string endpoint_id;
    std::string device_code;
    std::string pin_proof_hex;
    bool operator==(const BatchProbeQueryItem&) const = default;
};

struct CoordResolveBatchReq {
    std::vector<BatchProbeQueryItem> queries;

    Result<std::string> to_json() const;
};

struct BatchProbeResultItem {
    std::string id;  // required
    bool found = false;
    bool online = false;
    std::string device_name;
    std::string device_id;
    std::string endpoint_id{};  // the endpoint the answer is about, when the service says
    bool operator==(const BatchProbeResultItem&) const = default;
};

struct CoordResolveBatchResp {
    std::vector<BatchProbeResultItem> items;

    static Result<CoordResolveBatchResp> parse(std::string_view body);
};

}  // namespace quorvi::wan
