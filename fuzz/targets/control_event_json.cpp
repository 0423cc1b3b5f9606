// Fuzz target of the control events the application receives: whatever envelope a peer's bytes
// decode to, its event text is one JSON object that a JSON parser reads, with "type" first and
// without any NUL byte (a text with one would never reach the application).

#include "core/ffi/ControlEventJson.hpp"
#include "core/protocol/ControlEnvelope.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto envelope = quorvi::protocol::decode_control_payload(std::span(data, size));
    if (!envelope) return 0;
    const std::string json = quorvi::ffi::envelope_to_json(*envelope);
    check(json.find('\0') == std::string::npos);
    const auto parsed = nlohmann::ordered_json::parse(json, nullptr, /*allow_exceptions=*/false);
    check(parsed.is_object() && !parsed.empty());
    check(parsed.begin().key() == "type" && parsed.begin()->is_string());
    return 0;
}
