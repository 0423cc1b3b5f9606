// The coordination client without a service: the PIN proof, the base URL, the request bodies as
// written, the replies as read, and every lookup that must fail before sending anything.

#include "core/wan/CoordBodies.hpp"
#include "core/wan/CoordClient.hpp"
#include "tests/support/WaitDeadline.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace quorvi::wan {
namespace {

namespace asio = boost::asio;

template <typename T>
T run(asio::awaitable<T> task, std::source_location where = std::source_location::current()) {
    asio::io_context io;
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    testsupport::run_io_within(io, "the coordination client's task", testsupport::kHangLimit, where);
    return future.get();
}

// A closed local port: a request sent there would fail with a transport error, not the one expected.
const std::string kNowhere = "https://127.0.0.1:1";

TEST(CoordPinProofTest, SameProofForEveryWritingOfCodeAndPassword) {
    const auto proof = compute_pin_proof_hex("123456789", "246810");
    ASSERT_EQ(proof.size(), 64u);
    EXPECT_EQ(proof.find_first_not_of("0123456789abcdef"), std::string::npos);
    for (const auto& [code, pin] : std::vector<std::pair<std::string, std::string>>{
             {"123 456 789", "246810"}, {"123-456-789", " 246810 "}, {"  123456789\n", "\t246810"},
             {"1-2 3-4 5-6 7-8 9", "246810\u3000"}}) {
        EXPECT_EQ(compute_pin_proof_hex(code, pin), proof) << code << "/" << pin;
    }
    EXPECT_NE(compute_pin_proof_hex("123456789", "246811"), proof);
    EXPECT_NE(compute_pin_proof_hex("123456788", "246810"), proof);
    // Letters of a strong access code are taken as typed.
    EXPECT_NE(compute_pin_proof_hex("123456789", "ABCD2345"), compute_pin_proof_hex("123456789", "abcd2345"));
    for (const auto& [code, pin] : std::vector<std::pair<std::string, std::string>>{
             {"12345678", "246810"}, {"1234567890", "246810"}, {"12345678a", "246810"}, {"123456789", ""},
             {"123456789", " \t\n"}, {"", "246810"}, {"123_456_789", "246810"}}) {
        EXPECT_EQ(compute_pin_proof_hex(code, pin), "") << code << "/" << pin;
    }
}

TEST(CoordClientTest, BaseUrl) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://coord.test", "https://coord.test"},
        {"  https://coord.test///  ", "https://coord.test"},
        {"\thttps://coord.test/api/\n", "https://coord.test/api"},
        {"///", ""},
        {"  / ", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(coord_base_url(in), out) << in;
}

TEST(CoordClientTest, RequestBodiesAreCompactWithEveryKeyInOrder) {
    CoordRegisterReq reg{"123456789", "dev", "名字", std::string(64, 'e'), std::string(64, 'e'), "", "quorvi://x",
                         18446744073709551615u, std::string(128, '5')};
    EXPECT_EQ(*reg.to_json(), R"({"device_code":"123456789","device_id":"dev","device_name":"名字","endpoint_id":")" +
                                  std::string(64, 'e') + R"(","pubkey_hex":")" + std::string(64, 'e') +
                                  R"(","pin_proof_hex":"","ticket":"quorvi://x","timestamp_ms":18446744073709551615,)"
                                  R"("signature_hex":")" + std::string(128, '5') + R"("})");
    CoordResolveBatchReq batch{{{"a", "", "123456789", "p"}, {"b", "e", "", ""}}};
    EXPECT_EQ(*batch.to_json(),
              R"({"queries":[{"id":"a","endpoint_id":"","device_code":"123456789","pin_proof_hex":"p"},)"
              R"({"id":"b","endpoint_id":"e","device_code":"","pin_proof_hex":""}]})");
    EXPECT_EQ(*CoordResolveBatchReq{}.to_json(), R"({"queries":[]})");
    reg.device_name = "\xc3";
    EXPECT_FALSE(reg.to_json());
}

TEST(CoordClientTest, ResolveReplies) {
    const auto full = CoordResolveResp::parse(
        R"({"online":true,"message":"m","error":"e","updated_at_ms":18446744073709551615,"ticket":"t",)"
        R"("endpoint_id":"i","device_name":"n","device_id":"d","device_code":"c","found":true,"extra":[null]})");
    ASSERT_TRUE(full) << full.error().to_string();
    EXPECT_EQ(*full, (CoordResolveResp{true, "c", "d", "n", "i", "t", 18446744073709551615u, true, "e", "m"}));
    const auto bare = CoordResolveResp::parse(R"({"found":true})");
    ASSERT_TRUE(bare);
    CoordResolveResp defaults;
    defaults.found = true;
    EXPECT_EQ(*bare, defaults);
    for (const std::string body : {R"({})", R"({"found":null})", R"({"found":"true"})", R"({"found":1})",
                                   R"({"found":true,"found":true})", R"({"found":true,"ticket":null})",
                                   R"({"found":true,"online":null})", R"({"found":true,"updated_at_ms":-1})",
                                   R"({"found":true,"updated_at_ms":1.5})", R"({"found":true,"device_name":7})",
                                   R"({"found":true,"x":{"a":1,"a":2}})", R"([{"found":true}])", "", "null",
                                   R"({"found":true} {})"}) {
        EXPECT_FALSE(CoordResolveResp::parse(body)) << body;
    }
}

TEST(CoordClientTest, RegisterAndBatchReplies) {
    const auto reg = CoordRegisterResp::parse(R"({"assigned_code":"987654321","ok":true})");
    ASSERT_TRUE(reg);
    EXPECT_TRUE(reg->ok);
    EXPECT_EQ(reg->assigned_code, "987654321");
    EXPECT_EQ(reg->message, "");
    EXPECT_FALSE(CoordRegisterResp::parse(R"({"ok":true})"));
    EXPECT_FALSE(CoordRegisterResp::parse(R"({"ok":true,"assigned_code":null})"));
    EXPECT_FALSE(CoordRegisterResp::parse(R"({"assigned_code":""})"));

    const auto empty = CoordResolveBatchResp::parse("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->items.empty());
    const auto items = CoordResolveBatchResp::parse(
        R"({"items":[{"id":"a"},{"device_id":"d","device_name":"n","online":true,"found":true,"id":"b","z":0,)"
        R"("endpoint_id":"e"}]})");
    ASSERT_TRUE(items);
    EXPECT_EQ(items->items,
              (std::vector<BatchProbeResultItem>{{"a", false, false, "", "", ""}, {"b", true, true, "n", "d", "e"}}));
    for (const std::string body : {R"({"items":null})", R"({"items":{}})", R"({"items":[{"found":true}]})",
                                   R"({"items":[{"id":null}]})", R"({"items":[{"id":"a","online":null}]})",
                                   R"({"items":[{"id":"a","endpoint_id":null}]})",
                                   R"({"items":[1]})", R"({"items":[],"items":[]})"}) {
        EXPECT_FALSE(CoordResolveBatchResp::parse(body)) << body;
    }
}

void expect_error(const Result<CoordResolveResp>& r, QuorviError::Kind kind, std::string_view detail_start,
                  std::string_view what) {
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error().kind(), kind) << what;
    EXPECT_TRUE(r.error().detail().starts_with(detail_start)) << what << ": " << r.error().detail();
}

TEST(CoordClientTest, LookupsThatSendNothing) {
    using Kind = QuorviError::Kind;
    expect_error(run(coord_resolve_code("  ///  ", "123456789", "246810", false)), Kind::Wan,
                 "未配置设备码寻址服务器地址 (coord_url)", "empty base URL");
    for (const auto& [code, pin] : std::vector<std::pair<std::string, std::string>>{
             {"12345678", "246810"}, {"12345678a", "246810"}, {"123456789", "   "}, {"", "246810"}}) {
        expect_error(run(coord_resolve_code(kNowhere, code, pin, false)), Kind::UserMessage, "设备代码不存在或访问密码错误",
                     code + "/" + pin);
    }
    // No PIN proof over a connection whose certificate is not checked.
    expect_error(run(coord_resolve_code(kNowhere, "123456789", "246810", true)), Kind::Wan,
                 "device-code lookup needs a verified TLS connection", "insecure TLS");

    const std::string hex64(64, 'a');
    for (const auto& id : {std::string("   "), hex64.substr(1), hex64 + "a", "../" + hex64.substr(3),
                           hex64.substr(2) + "/?", hex64.substr(1) + "#", hex64.substr(1) + "g",
                           hex64.substr(1) + "\xc3", "%2e%2e" + hex64.substr(6)}) {
        expect_error(run(coord_resolve_endpoint(kNowhere, id, false)), Kind::UserMessage, "设备代码不存在或访问密码错误", id);
    }
    expect_error(run(coord_resolve_endpoint("/", hex64, false)), Kind::UserMessage, "设备代码不存在或访问密码错误",
                 "empty base URL");

    const std::vector<BatchProbeQueryItem> one = {{"a", hex64, "", ""}};
    const auto no_url = run(coord_resolve_batch(" / ", one, false));
    ASSERT_TRUE(no_url);
    EXPECT_TRUE(no_url->empty());
    const auto no_queries = run(coord_resolve_batch(kNowhere, {}, false));
    ASSERT_TRUE(no_queries);
    EXPECT_TRUE(no_queries->empty());
}

}  // namespace
}  // namespace quorvi::wan
