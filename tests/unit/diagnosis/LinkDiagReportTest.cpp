/*
 * Pins the exact JSON text of a LinkDiagReport: key order, escaping, integers and the decimal form
 * of its floats. measured_report() supplies a filled report, which one test compares byte for byte
 * with a golden string and another parses back and checks against kKeys. The float table goes
 * through serialize() and looks at the written text, while the read-back test calls
 * protocol::append_json_float_decimal directly. The tests share no mutable state, so they can run
 * in any order.
 */
#include "core/diagnosis/LinkDiagReport.hpp"
#include "core/protocol/JsonObjectWriter.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <vector>

namespace quorvi::diagnosis {
namespace {

// Compared as a sequence, so the order counts as much as the names. A key that is added, dropped
// or moved in the report must change here and in both golden strings.
constexpr const char* kKeys[] = {
    "ok", "error", "is_live_session", "host_name", "host_os", "link_mode", "transport_protocol", "remote_addr",
    "is_ipv6", "local_has_ipv6", "local_tun_detected", "local_tun_interface", "local_proxy_detected",
    "local_proxy_detail", "local_nat_type", "remote_nat_type", "remote_has_ipv6", "remote_has_public_ipv4",
    "same_lan_subnet_missed", "candidate_paths_count", "rtt_min_ms", "rtt_avg_ms", "rtt_max_ms", "jitter_ms",
    "loss_percent", "handshake_ms", "downlink_mbps", "probe_supported", "host_target_fps", "host_dynamic_res",
    "host_screen_perm_ok", "host_input_perm_ok", "host_active_streams",
};

// Two tests use this report. Fields not set here, such as error, is_live_session and
// same_lan_subnet_missed, show their defaults in the golden string, so a new assignment here needs
// a matching edit there.
LinkDiagReport measured_report() {
    LinkDiagReport r;
    r.ok = true;
    // The quotes and the line feed both need escaping in JSON. In the raw golden string they
    // appear as two characters each, a backslash followed by a quote or an n.
    r.host_name = "Studio \"B\"\n";
    r.host_os = "macos";
    r.link_mode = "lan";
    r.transport_protocol = "QUIC LAN (IPv4 UDP)";
    r.remote_addr = "192.168.1.20:39481";
    r.local_has_ipv6 = true;
    r.local_tun_detected = true;
    r.local_tun_interface = "utun3 (10.8.0.2)";
    r.local_nat_type = "unknown";
    r.remote_nat_type = "cone";
    r.remote_has_ipv6 = true;
    r.remote_has_public_ipv4 = true;
    r.candidate_paths_count = 1;
    r.rtt_min_ms = 10;
    r.rtt_avg_ms = 12;
    r.rtt_max_ms = 14;
    r.jitter_ms = 4;
    // A whole number held in a float field has to come out as 20.0, while the integer fields
    // around it are written without a decimal.
    r.loss_percent = 20.0f;
    r.handshake_ms = 99'999;
    r.downlink_mbps = 123.5f;
    r.probe_supported = true;
    r.host_target_fps = 45;
    r.host_dynamic_res = true;
    r.host_screen_perm_ok = true;
    r.host_input_perm_ok = false;
    // The largest unsigned 32-bit value: passing through a signed 32-bit integer on the way to the
    // text would print -1 instead.
    r.host_active_streams = 4'294'967'295u;
    return r;
}

// Empty texts are written as "" and not left out, so a reader can count on finding each key.
// Integer zeros stay 0; loss_percent and downlink_mbps, the two floats, become 0.0.
TEST(LinkDiagReportTest, EmptyReportWritesEveryKeyWithZeroFloatsKeepingTheirDecimal) {
    EXPECT_EQ(LinkDiagReport{}.serialize(),
              R"j({"ok":false,"error":"","is_live_session":false,"host_name":"","host_os":"","link_mode":"",)j"
              R"j("transport_protocol":"","remote_addr":"","is_ipv6":false,"local_has_ipv6":false,)j"
              R"j("local_tun_detected":false,"local_tun_interface":"","local_proxy_detected":false,)j"
              R"j("local_proxy_detail":"","local_nat_type":"","remote_nat_type":"","remote_has_ipv6":false,)j"
              R"j("remote_has_public_ipv4":false,"same_lan_subnet_missed":false,"candidate_paths_count":0,)j"
              R"j("rtt_min_ms":0,"rtt_avg_ms":0,"rtt_max_ms":0,"jitter_ms":0,"loss_percent":0.0,"handshake_ms":0,)j"
              R"j("downlink_mbps":0.0,"probe_supported":false,"host_target_fps":0,"host_dynamic_res":false,)j"
              R"j("host_screen_perm_ok":false,"host_input_perm_ok":false,"host_active_streams":0})j");
}

TEST(LinkDiagReportTest, MeasuredReportGoldenString) {
    EXPECT_EQ(measured_report().serialize(),
              R"j({"ok":true,"error":"","is_live_session":false,"host_name":"Studio \"B\"\n","host_os":"macos",)j"
              R"j("link_mode":"lan","transport_protocol":"QUIC LAN (IPv4 UDP)","remote_addr":"192.168.1.20:39481",)j"
              R"j("is_ipv6":false,"local_has_ipv6":true,"local_tun_detected":true,)j"
              R"j("local_tun_interface":"utun3 (10.8.0.2)","local_proxy_detected":false,"local_proxy_detail":"",)j"
              R"j("local_nat_type":"unknown","remote_nat_type":"cone","remote_has_ipv6":true,)j"
              R"j("remote_has_public_ipv4":true,"same_lan_subnet_missed":false,"candidate_paths_count":1,)j"
              R"j("rtt_min_ms":10,"rtt_avg_ms":12,"rtt_max_ms":14,"jitter_ms":4,"loss_percent":20.0,)j"
              R"j("handshake_ms":99999,"downlink_mbps":123.5,"probe_supported":true,"host_target_fps":45,)j"
              R"j("host_dynamic_res":true,"host_screen_perm_ok":true,"host_input_perm_ok":false,)j"
              R"j("host_active_streams":4294967295})j");
}

TEST(LinkDiagReportTest, KeysAreTheThirtyThreeInOrderAndTextsReadBack) {
    // ordered_json keeps the keys in the order of the text. Plain nlohmann::json sorts them by
    // name, so a changed order would go unnoticed.
    const auto parsed = nlohmann::ordered_json::parse(measured_report().serialize());
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed.items()) keys.push_back(key);
    EXPECT_EQ(keys, std::vector<std::string>(std::begin(kKeys), std::end(kKeys)));
    EXPECT_EQ(parsed["host_name"], "Studio \"B\"\n");
}

TEST(LinkDiagReportTest, ErrorReportOfACaller) {
    LinkDiagReport r;
    r.error = "连接失败";
    r.local_nat_type = "udp_blocked";
    const auto json = r.serialize();
    EXPECT_NE(json.find(R"j("ok":false,"error":"连接失败",)j"), std::string::npos) << json;
    EXPECT_NE(json.find(R"j("local_nat_type":"udp_blocked",)j"), std::string::npos) << json;
}

// The report's floats: the shortest decimal that reads back to the same 32-bit float, never in
// exponent notation, an integral value with ".0".
TEST(LinkDiagReportTest, FloatsOneDecimalForm) {
    struct Case {
        float value;
        const char* text;
    };
    // Covers the edges of the format: negative zero keeps its sign, the largest float is written
    // out to all 39 digits before the point, and 1e-7 gets leading zeros instead of an exponent.
    // JSON has no number for NaN or infinity, so both become null.
    const Case cases[] = {
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {0.5f, "0.5"},
        {2.5f, "2.5"},
        {0.1f, "0.1"},
        {12.3f, "12.3"},
        {20.0f, "20.0"},
        {33.3f, "33.3"},
        {100.0f, "100.0"},
        {123.5f, "123.5"},
        {9999.9f, "9999.9"},
        {1048576.5f, "1048576.5"},
        {16777216.0f, "16777216.0"},
        {1e10f, "10000000000.0"},
        {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440.0"},
        {1e-7f, "0.0000001"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        LinkDiagReport r;
        r.loss_percent = c.value;
        r.downlink_mbps = c.value;
        const std::string json = r.serialize();
        // The comma after the value makes the match exact. Without it, "0.1" would also be found
        // at the start of 0.10000000149.
        EXPECT_NE(json.find(std::string(R"j("loss_percent":)j") + c.text + ","), std::string::npos) << json;
        EXPECT_NE(json.find(std::string(R"j("downlink_mbps":)j") + c.text + ","), std::string::npos) << json;
    }
}

TEST(LinkDiagReportTest, FloatsReadBackToTheSameValue) {
    const float values[] = {0.1f, 0.3f, 1.7f, 12.3f, 33.3f, 99.9f, 123.4f, 5000.1f, 65535.9f, 1e10f,
                            std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()};
    for (const float v : values) {
        // Must be a fresh string for each value, because the function appends to what is already
        // there.
        std::string text;
        protocol::append_json_float_decimal(text, v);
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
        // The text is parsed as a double and then narrowed: 0.1f is written as 0.1, read as the
        // double 0.1 and cast back to 0.1f. The comparison is exact, with no tolerance.
        EXPECT_EQ(static_cast<float>(nlohmann::json::parse(text).get<double>()), v) << text;
    }
}

}  // namespace
}  // namespace quorvi::diagnosis
