/*
 * Checks how link diagnostic reports cross the JSON boundary in both directions. Decoding is
 * lenient about absence (a missing or null key takes the field's default and an unknown key is
 * ignored) but strict about type and range, where one bad value refuses the whole report. Encoding
 * writes the full set of keys in a fixed order, and a default report survives the round trip.
 */
#include "app/bridge/models/LinkDiagReportModel.hpp"

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

// The named fields pin the defaults that are not zero or empty, such as 45 fps and the permission
// flags that start true. The last comparison then covers the remaining fields by matching a
// default-constructed model.
TEST(LinkDiagReportModelTest, AnEmptyObjectTakesTheDefaults) {
    const std::optional<LinkDiagReportModel> report = decodeLinkDiagReport("{}");
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->ok);
    EXPECT_EQ(report->error, "");
    EXPECT_EQ(report->local_nat_type, "unknown");
    EXPECT_EQ(report->remote_nat_type, "unknown");
    EXPECT_EQ(report->host_target_fps, 45u);
    EXPECT_TRUE(report->host_dynamic_res);
    EXPECT_TRUE(report->host_screen_perm_ok);
    EXPECT_TRUE(report->host_input_perm_ok);
    EXPECT_EQ(report->rtt_avg_ms, 0u);
    EXPECT_EQ(report->loss_percent, 0.0f);
    EXPECT_EQ(*report, LinkDiagReportModel{});
}

struct ReportCase {
    const char* name;
    const char* json;
    bool decodes;
};

class LinkDiagReportDecodeTest : public ::testing::TestWithParam<ReportCase> {};

// Looks only at whether a report came back, so a wrong value in an accepted report would pass
// here; the next test checks values.
TEST_P(LinkDiagReportDecodeTest, IsLenientAboutMissingKeysOnly) {
    EXPECT_EQ(decodeLinkDiagReport(GetParam().json).has_value(), GetParam().decodes) << GetParam().json;
}

// The range cases sit just past the limit: 4294967296 is 2^32, one more than a u32 holds, and 1e39
// exceeds the largest float, about 3.4e38.
INSTANTIATE_TEST_SUITE_P(Cases, LinkDiagReportDecodeTest,
                         ::testing::Values(ReportCase{"BooleanFromNumber", R"({"ok":1})", false},
                                           ReportCase{"U32Fraction", R"({"rtt_avg_ms":12.5})", false},
                                           ReportCase{"U32Negative", R"({"rtt_avg_ms":-1})", false},
                                           ReportCase{"U32BeyondRange", R"({"rtt_avg_ms":4294967296})", false},
                                           ReportCase{"F32BeyondRange", R"({"loss_percent":1e39})", false},
                                           ReportCase{"StringFromNumber", R"({"error":3})", false},
                                           ReportCase{"NotAnObject", "[]", false},
                                           ReportCase{"NotJson", "report", false},
                                           ReportCase{"FloatFromInteger", R"({"loss_percent":3})", true},
                                           ReportCase{"UnknownKey", R"({"ok":true,"future":[1]})", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Null and "" differ: null counts as missing, so the frame rate stays 45, while "" is a given
// value and replaces "unknown".
TEST(LinkDiagReportModelTest, NullTakesTheDefaultButAnEmptyTextStays) {
    const auto report = decodeLinkDiagReport(R"({"ok":true,"host_target_fps":null,"local_nat_type":""})");
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->ok);
    EXPECT_EQ(report->host_target_fps, 45u);
    EXPECT_EQ(report->local_nat_type, "");
    EXPECT_EQ(report->remote_nat_type, "unknown");
    EXPECT_EQ(decodeLinkDiagReport(R"({"loss_percent":3})")->loss_percent, 3.0f);
}

TEST(LinkDiagReportModelTest, EncodesAll33KeysInOrder) {
    const std::optional<std::string> encoded = encodeLinkDiagReport(*decodeLinkDiagReport("{}"));
    ASSERT_TRUE(encoded);
    // The text is compared whole, so adding, renaming or moving a field means changing this
    // literal too. Zero floats appear as 0, without a decimal point.
    EXPECT_EQ(*encoded,
              R"({"ok":false,"error":"","is_live_session":false,"host_name":"","host_os":"","link_mode":"",)"
              R"("transport_protocol":"","remote_addr":"","is_ipv6":false,"local_has_ipv6":false,)"
              R"("local_tun_detected":false,"local_tun_interface":"","local_proxy_detected":false,)"
              R"("local_proxy_detail":"","local_nat_type":"unknown","remote_nat_type":"unknown",)"
              R"("remote_has_ipv6":false,"remote_has_public_ipv4":false,"same_lan_subnet_missed":false,)"
              R"("candidate_paths_count":0,"rtt_min_ms":0,"rtt_avg_ms":0,"rtt_max_ms":0,"jitter_ms":0,)"
              R"("loss_percent":0,"handshake_ms":0,"downlink_mbps":0,"probe_supported":false,)"
              R"("host_target_fps":45,"host_dynamic_res":true,"host_screen_perm_ok":true,)"
              R"("host_input_perm_ok":true,"host_active_streams":0})");
    // And it reads back as the same report.
    EXPECT_EQ(decodeLinkDiagReport(*encoded), LinkDiagReportModel{});
}

}  // namespace
}  // namespace quorvi::app
