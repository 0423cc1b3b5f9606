#include "core/ffi/RecordListPayload.hpp"

#include "core/identity/Text.hpp"
#include "core/protocol/AppSummaryJson.hpp"
#include "core/protocol/WindowSummaryJson.hpp"

#include <string_view>

namespace quorvi::ffi {

namespace {

// Checks the text, reads it with `parse` and builds the message with `build`. A failure to
// allocate counts as a text that cannot be read: nothing is sent either way.
template <typename Parse, typename Build>
std::expected<protocol::Payload, std::int32_t> read_list(const char* json, Parse parse, Build build) noexcept {
    if (json == nullptr) return std::unexpected(kListNullText);
    const std::string_view text(json);
    if (!identity::is_valid_utf8(text)) return std::unexpected(kListNotUtf8);
    try {
        const auto records = parse(text);
        if (!records) return std::unexpected(kListInvalidJson);
        return protocol::Payload(build(*records));
    } catch (...) {
        return std::unexpected(kListInvalidJson);
    }
}

}  // namespace

std::expected<protocol::Payload, std::int32_t> app_list_payload(const char* json) noexcept {
    return read_list(
        json, protocol::parse_app_summaries,
        [](const std::vector<protocol::AppSummaryJson>& apps) { return protocol::list_apps_response_of(apps); });
}

std::expected<protocol::Payload, std::int32_t> window_topology_payload(const char* json) noexcept {
    return read_list(json, protocol::parse_window_summaries,
                     [](const std::vector<protocol::WindowSummaryJson>& windows) {
                         return protocol::window_topology_of(windows);
                     });
}

}  // namespace quorvi::ffi
