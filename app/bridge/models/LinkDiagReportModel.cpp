/*
 * Converts a link diagnosis report to and from a JSON object through one table that pairs each key
 * with the report member it fills. Decoding and encoding both walk that table, so an entry added
 * there works in both directions, and the table's order is the order of the written keys.
 * Differences of type are settled by visiting the member pointer, not by code for each field.
 */
#include "app/bridge/models/LinkDiagReportModel.hpp"

#include "app/support/JsonStrict.hpp"
#include "app/support/JsonWriter.hpp"

#include <array>
#include <variant>

namespace quorvi::app {
namespace {

using ReportMember = std::variant<bool LinkDiagReportModel::*, std::string LinkDiagReportModel::*,
                            std::uint32_t LinkDiagReportModel::*, float LinkDiagReportModel::*>;

struct ReportField {
    std::string_view key;
    ReportMember member;
};

// Key and member come from the same token, so renaming a struct member also renames its JSON key.
#define QUORVI_FIELD(name) ReportField{#name, &LinkDiagReportModel::name}
// The count must match the entries: too many entries do not compile, while too large a count
// leaves elements with an empty key and a null member pointer, which both loops would dereference.
constexpr std::array<ReportField, 33> kReportFields{{
    QUORVI_FIELD(ok), QUORVI_FIELD(error), QUORVI_FIELD(is_live_session), QUORVI_FIELD(host_name),
    QUORVI_FIELD(host_os), QUORVI_FIELD(link_mode), QUORVI_FIELD(transport_protocol),
    QUORVI_FIELD(remote_addr), QUORVI_FIELD(is_ipv6), QUORVI_FIELD(local_has_ipv6),
    QUORVI_FIELD(local_tun_detected), QUORVI_FIELD(local_tun_interface), QUORVI_FIELD(local_proxy_detected),
    QUORVI_FIELD(local_proxy_detail), QUORVI_FIELD(local_nat_type), QUORVI_FIELD(remote_nat_type),
    QUORVI_FIELD(remote_has_ipv6), QUORVI_FIELD(remote_has_public_ipv4), QUORVI_FIELD(same_lan_subnet_missed),
    QUORVI_FIELD(candidate_paths_count), QUORVI_FIELD(rtt_min_ms), QUORVI_FIELD(rtt_avg_ms),
    QUORVI_FIELD(rtt_max_ms), QUORVI_FIELD(jitter_ms), QUORVI_FIELD(loss_percent), QUORVI_FIELD(handshake_ms),
    QUORVI_FIELD(downlink_mbps), QUORVI_FIELD(probe_supported), QUORVI_FIELD(host_target_fps),
    QUORVI_FIELD(host_dynamic_res), QUORVI_FIELD(host_screen_perm_ok), QUORVI_FIELD(host_input_perm_ok),
    QUORVI_FIELD(host_active_streams),
}};
#undef QUORVI_FIELD

}  // namespace

std::optional<LinkDiagReportModel> decodeLinkDiagReport(std::string_view text) {
    const std::optional<json::Json> parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    LinkDiagReportModel report;
    for (const ReportField& field : kReportFields) {
        // The visited pointer carries the field's type, so `report.*member` picks the reader for
        // that type.
        const bool ok = std::visit(
            [&](auto member) { return json::lenient(*parsed, field.key, report.*member); }, field.member);
        // One refused field discards the whole report, including the fields already read.
        if (!ok) {
            return std::nullopt;
        }
    }
    return report;
}

std::optional<std::string> encodeLinkDiagReport(const LinkDiagReportModel& report) {
    json::JsonWriter writer;
    writer.beginObject();
    for (const ReportField& field : kReportFields) {
        writer.key(field.key);
        std::visit([&](auto member) { writer.value(report.*member); }, field.member);
    }
    writer.endObject();
    return writer.finish();
}

}  // namespace quorvi::app
