// The coordination client against the independent coordination fixture in a "public" namespace:
// what each lookup sends, how each answer is read, the deadlines, cancellation, the TLS modes,
// and signed registrations checked by the fixture itself.
//
//   trusted     100.64.62.2   signed by the test CA for 100.64.62.2
//   self_signed 100.64.62.3   self-signed for 100.64.62.3
//   other_name  100.64.62.4   signed by the test CA for other.test only

#include "core/identity/DeviceIdentity.hpp"
#include "core/identity/Encoding.hpp"
#include "core/wan/CoordClient.hpp"
#include "core/wan/CoordRegistration.hpp"
#include "core/wan/HttpClient.hpp"
#include "core/wan/QuorviTicket.hpp"
#include "tests/net/support/CoordServer.hpp"
#include "tests/net/support/NetTopology.hpp"
#include "tests/net/support/TestCertificates.hpp"
#include "tests/net/support/TestRuntime.hpp"
#include "tests/support/WarningCapture.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

namespace quorvi::wan {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using Kind = QuorviError::Kind;

const std::string kCode = "123456789";
const std::string kPin = "246810";
// 64 lower-case hex digits, the length of a 32-byte key, so the id is well formed without
// belonging to a real key.
const std::string kEndpoint(64, 'e');

// The record each fixture server starts with. The tests that fetch it compare its fields, so a
// change here has to be made there too.
Json device() {
    return {{"device_code", kCode}, {"device_id", "dev-1"}, {"device_name", "书房"}, {"endpoint_id", kEndpoint},
            {"ticket", "quorvi://x"}, {"updated_at_ms", 1700000000000}};
}

// Sets up the namespaces, the test CA and a client runtime, while the servers start on first use.
// The helpers run one lookup to its end and return its Result, so a test reads as request, answer,
// then a look at the server's log.
class CoordClientNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nettest::netns_available()) GTEST_SKIP() << "needs root for network namespaces";
        // One node holds three addresses, so that each certificate case gets a server of its own.
        topology.emplace(R"({"nodes": {
          "coord":  {"links": {"pub": ["100.64.62.2/24", "100.64.62.3/24", "100.64.62.4/24"]}},
          "client": {"links": {"pub": ["100.64.62.10/24"]}}
        }})");
        certs.emplace();
        // OpenSSL takes its default CA file from this variable. It is set before the client
        // runtime starts, so that lookups find the test CA; the 1 replaces a value already in the
        // environment.
        setenv("SSL_CERT_FILE", certs->ca_file().c_str(), 1);
        client_rt.emplace(topology->ns("client"));
    }

    // Starts the named server on first use and returns the same one afterwards. A name other than
    // "trusted" or "self_signed" gets the certificate for other.test.
    nettest::CoordServer& server(const std::string& name = "trusted") {
        auto& slot = servers[name];
        if (!slot) {
            nettest::CertificateFiles files;
            std::string ip;
            if (name == "trusted") {
                ip = "100.64.62.2";
                files = certs->server(name, {}, {ip}, false);
            } else if (name == "self_signed") {
                ip = "100.64.62.3";
                files = certs->server(name, {}, {ip}, true);
            } else {
                ip = "100.64.62.4";
                files = certs->server(name, {"other.test"}, {}, false);
            }
            slot = std::make_unique<nettest::CoordServer>(topology->ns("coord"), ip, files);
            // A new server knows the one device and its PIN, so a test that needs nothing else can
            // look it up at once.
            slot->control({{"pins", {{kCode, kPin}}}, {"devices", {device()}}});
        }
        return *slot;
    }
    std::string url(const std::string& name = "trusted") { return server(name).base_url(); }

    // By code the lookup goes to the trusted server; by_endpoint takes the base URL instead, which
    // lets the TLS tests choose the server.
    Result<CoordResolveResp> by_code(const std::string& code, const std::string& pin, bool insecure = false) {
        return client_rt->run(coord_resolve_code(url(), code, pin, insecure));
    }
    Result<CoordResolveResp> by_endpoint(const std::string& base, const std::string& id, bool insecure = false) {
        return client_rt->run(coord_resolve_endpoint(base, id, insecure));
    }
    Result<std::map<std::string, BatchProbeResultItem>> batch(std::vector<BatchProbeQueryItem> queries,
                                                              bool insecure = false) {
        return client_rt->run(coord_resolve_batch(url(), std::move(queries), insecure));
    }

    // The client runtime is declared last and so destroyed first, then the servers, the
    // certificates and the namespaces under them.
    std::optional<nettest::NetTopology> topology;
    std::optional<nettest::TestCertificates> certs;
    std::map<std::string, std::unique_ptr<nettest::CoordServer>> servers;
    std::optional<nettest::TestRuntime> client_rt;
};

// The ASSERT leaves this helper but not the calling test, which goes on; a caller that reads
// r.error() afterwards must check r itself. The detail is compared by its start because the text
// after it depends on the cause.
void expect_error(const Result<CoordResolveResp>& r, Kind kind, std::string_view detail_start, std::string_view what) {
    ASSERT_FALSE(r) << what << ": found " << r->found;
    EXPECT_EQ(r.error().kind(), kind) << what << ": " << r.error().to_string();
    EXPECT_TRUE(r.error().detail().starts_with(detail_start)) << what << ": " << r.error().detail();
}

TEST_F(CoordClientNetTest, ResolveByCodeSendsTheProofTheServiceRecomputes) {
    // Four spellings of one code. Spaces, dashes and a line end must all be gone before the path
    // is built and the proof computed.
    for (const std::string code : {"123456789", "123 456 789", "123-456-789", "  123-456 789 \n"}) {
        const auto r = by_code(code, "  " + kPin + "\t");
        ASSERT_TRUE(r) << code << ": " << r.error().to_string();
        EXPECT_EQ(*r, (CoordResolveResp{true, kCode, "dev-1", "书房", kEndpoint, "quorvi://x", 1700000000000u, true, "", ""}));
        // Taking the log empties it, so each round sees its own request and no earlier one.
        const auto log = server().take_requests(1);
        ASSERT_EQ(log.size(), 1u) << code;
        EXPECT_EQ(log[0]["method"], "GET");
        EXPECT_EQ(log[0]["path"], "/v1/resolve/123456789");
        EXPECT_EQ(log[0]["verdict"], "proof ok");
        // The expected proof is computed from the bare code and PIN, so a client that hashed the
        // blanks around the PIN would fail here.
        EXPECT_EQ(log[0]["headers"]["x-quorvi-pin-proof"], compute_pin_proof_hex(kCode, kPin));
    }
    // A wrong PIN: the service does not recognise the proof.
    expect_error(by_code(kCode, "246811"), Kind::UserMessage, "设备代码不存在或访问密码错误", "wrong PIN");
    EXPECT_EQ(server().take_requests(1).at(0)["verdict"], "bad proof");
    // Trailing slashes and blanks around the URL reach the same path.
    const auto r = client_rt->run(coord_resolve_code("  " + url() + "//// ", kCode, kPin, false));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(server().take_requests(1).at(0)["path"], "/v1/resolve/123456789");
}

TEST_F(CoordClientNetTest, MalformedLookupsSendNothing) {
    // Eight digits, a letter in ninth place, and a blank or empty PIN: each is refused with the
    // text for an unknown device.
    for (const auto& [code, pin] : std::vector<std::pair<std::string, std::string>>{
             {"12345678", kPin}, {"12345678a", kPin}, {kCode, "  "}, {kCode, ""}}) {
        expect_error(by_code(code, pin), Kind::UserMessage, "设备代码不存在或访问密码错误", code + "/" + pin);
    }
    // The first four ids are 64 characters long, so a length check alone would let them through;
    // unescaped, "../", "?" and "#" would change which URL is requested. The last two have 63 and
    // 65 characters.
    for (const std::string& id : {"../" + kEndpoint.substr(3), kEndpoint.substr(1) + "?", kEndpoint.substr(1) + "#",
                                 kEndpoint.substr(1) + "x", kEndpoint.substr(1), kEndpoint + "e"}) {
        expect_error(by_endpoint(url(), id), Kind::UserMessage, "设备代码不存在或访问密码错误", id);
    }
    // Checked once after both loops: none of the ten lookups may have reached the server.
    EXPECT_TRUE(server().take_requests().empty());
    // Upper case and blanks around a well-formed id are fine; the path carries it in lower case.
    std::string upper = kEndpoint;
    upper[0] = 'E';
    const auto r = by_endpoint(url(), " " + upper + "\n");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->found);
    EXPECT_EQ(server().take_requests(1).at(0)["path"], "/v1/resolve-endpoint/" + kEndpoint);
}

TEST_F(CoordClientNetTest, AnswersGiveTheUserAndServiceTexts) {
    // over is the override for the service's answer, and text is the start of the expected detail.
    struct Case {
        Json over;
        Kind kind;
        std::string text;
    };
    // The statuses 401, 403 and 404 share one user text, and 429 asks the user to try again later.
    // A 302 is reported as a status and not followed. A reply without "found", with a repeated
    // key, or with null for a string counts as unreadable, not as a device that was not found.
    const std::vector<Case> cases = {
        {{{"status", 401}}, Kind::UserMessage, "设备代码不存在或访问密码错误"},
        {{{"status", 403}}, Kind::UserMessage, "设备代码不存在或访问密码错误"},
        {{{"status", 404}}, Kind::UserMessage, "设备代码不存在或访问密码错误"},
        {{{"status", 429}}, Kind::UserMessage, "尝试次数过多，请稍后再试"},
        {{{"status", 500}}, Kind::Wan, "寻址服务返回 HTTP 500"},
        {{{"status", 302}}, Kind::Wan, "寻址服务返回 HTTP 302"},
        {{{"body", R"({"found":false})"}}, Kind::UserMessage, "设备代码不存在或访问密码错误"},
        {{{"body", R"({"online":true})"}}, Kind::Wan, "解析寻址响应失败: "},
        {{{"body", R"({"found":true,"found":true})"}}, Kind::Wan, "解析寻址响应失败: "},
        {{{"body", R"({"found":true,"device_name":null})"}}, Kind::Wan, "解析寻址响应失败: "},
        {{{"body", "not json"}}, Kind::Wan, "解析寻址响应失败: "},
    };
    for (const auto& c : cases) {
        server().control({{"pins", {{kCode, kPin}}}, {"devices", {device()}}, {"resolve", c.over}});
        const auto r = by_code(kCode, kPin);
        expect_error(r, c.kind, c.text, c.over.dump());
        // A user message must be the bare text with nothing put before it, since it is shown as it
        // stands. The check of r is needed because expect_error returns here even when the lookup
        // succeeded.
        if (!r && c.kind == Kind::UserMessage) {
            EXPECT_EQ(r.error().to_string(), c.text);
        }
    }
    // The shortest valid answer: fields the reply leaves out must equal those of a
    // default-constructed response.
    server().control({{"resolve", {{"body", R"({"found":true})"}}}, {"resolve-endpoint", {{"body", R"({"found":false})"}}}});
    const auto defaults = by_code(kCode, kPin);
    ASSERT_TRUE(defaults) << defaults.error().to_string();
    CoordResolveResp expected;
    expected.found = true;
    EXPECT_EQ(*defaults, expected);
    // By endpoint id a reply whose "found" is false is the result.
    const auto missing = by_endpoint(url(), kEndpoint);
    ASSERT_TRUE(missing) << missing.error().to_string();
    EXPECT_FALSE(missing->found);
    server().control({{"resolve-endpoint", {{"status", 429}}}});
    expect_error(by_endpoint(url(), kEndpoint), Kind::UserMessage, "尝试次数过多，请稍后再试", "429 by endpoint");
}

TEST_F(CoordClientNetTest, BatchSendsAtMost32AndReadsItsAnswer) {
    std::vector<BatchProbeQueryItem> queries;
    // Query 0 asks by endpoint and query 1 by code with its proof; the other 38 name no device and
    // serve to pass the limit of 32.
    for (int i = 0; i < 40; ++i) {
        queries.push_back({"q" + std::to_string(i), i == 0 ? kEndpoint : "", i == 1 ? kCode : "",
                           i == 1 ? compute_pin_proof_hex(kCode, kPin) : ""});
    }
    const auto r = batch(queries);
    ASSERT_TRUE(r) << r.error().to_string();
    const auto log = server().take_requests(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["path"], "/v1/resolve-batch");
    EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
    const auto sent = Json::parse(log[0]["body"].get<std::string>());
    // The first 32 of the 40 go out in their order, q0 to q31, and the rest are left out without
    // an error.
    ASSERT_EQ(sent["queries"].size(), 32u);
    EXPECT_EQ(sent["queries"][31]["id"], "q31");
    // Compared as raw text because parsing into Json would lose the key order: id comes before
    // endpoint_id. The fixed part is 38 characters long, and 52 of the endpoint id make up the 90.
    EXPECT_EQ(log[0]["body"].get<std::string>().substr(0, 90),
              R"({"queries":[{"id":"q0","endpoint_id":")" + kEndpoint.substr(0, 52));
    // Each query sent has an entry of its own, including those that found nothing, such as q2.
    EXPECT_EQ(r->size(), 32u);
    EXPECT_TRUE(r->at("q0").found);
    EXPECT_EQ(r->at("q1").device_name, "书房");
    EXPECT_FALSE(r->at("q2").found);

    server().control({{"resolve-batch", {{"status", 500}}}});
    // A batch answered with an error status gives an empty map, where the single lookup reports an
    // error.
    const auto failed = batch(queries);
    ASSERT_TRUE(failed) << failed.error().to_string();
    EXPECT_TRUE(failed->empty());
    server().control({{"resolve-batch", {{"body", R"({"items":[{"found":true}]})"}}}});
    // An item without an id cannot be matched to a query, and it fails the whole batch instead of
    // being skipped.
    const auto no_id = batch(queries);
    ASSERT_FALSE(no_id);
    EXPECT_EQ(no_id.error().kind(), Kind::Wan);
    EXPECT_TRUE(no_id.error().detail().starts_with("解析批量寻址响应失败: ")) << no_id.error().detail();
    // A later answer replaces an earlier one; answers to queries not sent (one past the 32) are dropped.
    server().control({{"resolve-batch",
                       {{"body", R"({"items":[{"id":"q3","device_name":"old"},{"id":"zz"},{"id":"q35"},)"
                                 R"({"id":"q3","device_name":"new"}]})"}}}});
    // Four items leave one entry: q3 comes twice and the later name wins, "zz" was never asked,
    // and q35 is among the caller's 40 but past the 32 sent.
    const auto dup = batch(queries);
    ASSERT_TRUE(dup) << dup.error().to_string();
    EXPECT_EQ(dup->size(), 1u);
    EXPECT_EQ(dup->at("q3").device_name, "new");
    server().control({{"resolve-batch", {{"body", "{}"}}}});
    // An answer without "items" is read as one without results, not as an error.
    const auto empty = batch(queries);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// A registered endpoint of its own key, with the connection string that names it.
struct Registered {
    std::string endpoint_id;
    std::string ticket;
    Json record;
};

// Makes a new key on each call, so two registrations never share an endpoint, and builds a ticket
// and a record that both name it.
Registered registered(const std::string& code, const std::string& name) {
    QuorviTicket ticket;
    ticket.endpoint_id = identity::to_hex(identity::generate_p2p_secret().public_key());
    ticket.device_code = code;
    ticket.device_name = name;
    ticket.relay_urls = {"https://relay.test/"};
    auto text = ticket.encode();
    // An EXPECT, because ASSERT returns without a value and so cannot be used in a function that
    // returns one.
    EXPECT_TRUE(text);
    return {ticket.endpoint_id, *text,
            {{"device_code", code}, {"device_id", name}, {"device_name", name}, {"endpoint_id", ticket.endpoint_id},
             {"ticket", *text}}};
}

// A service that answers the lookup of one endpoint with another's registration would send the
// client, and the access code it carries, to that other host: such an answer is no answer.
TEST_F(CoordClientNetTest, AnswersAboutAnotherEndpointAreDropped) {
    const auto mine = registered("111222333", "mine");
    const auto other = registered("987654321", "other");
    const Json devices = {device(), mine.record, other.record};
    // Wraps the fields as a literal response body, so the server sends exactly this and not one of
    // its records.
    const auto reply = [](Json fields) { return Json{{"body", fields.dump()}}; };
    std::string upper = mine.endpoint_id;
    // The cast keeps toupper within its domain; a negative char would be undefined behaviour.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        // over is the override for the endpoint lookup; kept tells whether the client may accept
        // the answer it leads to.
        Json over;
        bool kept;
    };
    // The endpoint counts wherever the reply names it: a right endpoint_id with the other host's
    // ticket is refused, and so is a ticket alone that names the other host. Even a "not found" is
    // refused when it is about another endpoint. The empty override is the control case, in which
    // the service answers normally.
    const std::vector<Case> cases = {
        {Json::object(), true},
        {{{"record_of", other.endpoint_id}}, false},
        {reply({{"found", true}, {"endpoint_id", mine.endpoint_id}, {"ticket", other.ticket}}), false},
        {reply({{"found", true}, {"ticket", other.ticket}}), false},
        {reply({{"found", true}, {"endpoint_id", other.endpoint_id}, {"ticket", "quorvi://x"}}), false},
        {reply({{"found", false}, {"endpoint_id", other.endpoint_id}}), false},
        {reply({{"found", true}, {"endpoint_id", "../" + mine.endpoint_id}, {"ticket", mine.ticket}}), false},
        // The same key written in upper case, and a reply that names no endpoint, are not another's.
        {reply({{"found", true}, {"endpoint_id", upper}, {"ticket", mine.ticket}}), true},
        {reply({{"found", true}, {"ticket", "quorvi://x"}}), true},
    };
    for (const auto& c : cases) {
        server().control({{"devices", devices}, {"resolve-endpoint", c.over}});
        // A new capture for each case, so the warnings counted below come from this lookup alone.
        test::WarningCapture log;
        const auto r = by_endpoint(url(), mine.endpoint_id);
        // Checked in each case, to show that the request asked for the right endpoint and only the
        // answer was wrong.
        EXPECT_EQ(server().take_requests(1).at(0)["path"], "/v1/resolve-endpoint/" + mine.endpoint_id);
        if (c.kept) {
            ASSERT_TRUE(r) << c.over.dump() << ": " << r.error().to_string();
            EXPECT_TRUE(log.warnings().empty()) << c.over.dump();
            continue;
        }
        expect_error(r, Kind::Wan, "解析寻址响应失败: ", c.over.dump());
        const auto warnings = log.warnings();
        // A refused answer leaves one warning naming the endpoint that was asked for, while the
        // caller gets the ordinary parse error.
        ASSERT_EQ(warnings.size(), 1u) << c.over.dump();
        EXPECT_TRUE(warnings[0].starts_with("The coordination service answered the lookup of endpoint " +
                                            mine.endpoint_id + " with endpoint "))
            << warnings[0];
    }
    // The plain lookup gives the endpoint's own registration.
    server().control({{"devices", devices}});
    const auto own = by_endpoint(url(), mine.endpoint_id);
    ASSERT_TRUE(own) << own.error().to_string();
    EXPECT_EQ(own->ticket, mine.ticket);
    EXPECT_EQ(server().take_requests(1).at(0)["verdict"], "found");

    // In a batch, each answer must be about its query's endpoint; a query by code names none.
    server().control(
        {{"pins", {{kCode, kPin}}}, {"devices", devices}, {"resolve-batch", {{"record_of", other.endpoint_id}}}});
    test::WarningCapture log;
    // Each query by endpoint is answered with the record of "other": wrong for the first, right
    // for the second. The query by code still gets its own device.
    const auto r = batch({{"mine", mine.endpoint_id, "", ""},
                          {"other", other.endpoint_id, "", ""},
                          {"code", "", kCode, compute_pin_proof_hex(kCode, kPin)}});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(server().take_requests(1).at(0)["verdict"], "batch, records of " + other.endpoint_id);
    // Only the mismatched entry is left out; the rest of the batch stays usable, and the single
    // warning is for that entry.
    EXPECT_FALSE(r->contains("mine"));
    ASSERT_TRUE(r->contains("other"));
    EXPECT_EQ(r->at("other").device_name, "other");
    ASSERT_TRUE(r->contains("code"));
    EXPECT_EQ(r->at("code").device_name, "书房");
    EXPECT_EQ(log.warnings().size(), 1u);
}

TEST_F(CoordClientNetTest, SilentServiceFailsAfterTheWholeRequestDeadline) {
    server().control({{"resolve-endpoint", {{"silent", true}}}});
    const auto start = Clock::now();
    const auto r = by_endpoint(url(), kEndpoint);
    const auto took = Clock::now() - start;
    expect_error(r, Kind::Wan, "查询寻址服务失败: ", "silent");
    // The lower bound lies above the 4 s connection deadline, so it was a longer one, over the
    // whole request, that ended the wait. The upper bound leaves room for a slow machine.
    EXPECT_GE(took, 5900ms);
    EXPECT_LT(took, 9s);
    // Two entries are expected: the request itself, then the client closing the connection without
    // having had an answer.
    const auto log = server().take_requests(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["verdict"], "closed unanswered");
}

TEST_F(CoordClientNetTest, SlowReplyWithinTheWholeRequestDeadlineArrives) {
    // Later than the 4 s connection deadline, which ends once the connection stands.
    server().control({{"pins", {{kCode, kPin}}}, {"devices", {device()}}, {"resolve", {{"delay_ms", 4500}}}});
    const auto r = by_code(kCode, kPin);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->device_id, "dev-1");
}

TEST_F(CoordClientNetTest, CancelledLookupEndsAtOnce) {
    server().control({{"resolve", {{"silent", true}}}});
    // Declared before the lookup because its slot is bound to the operation, which must not
    // outlive the signal.
    asio::cancellation_signal cancel;
    auto pending = asio::co_spawn(client_rt->executor(), coord_resolve_code(url(), kCode, kPin, false),
                                  asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    // The request has reached the service, which never answers; the caller gives up.
    ASSERT_EQ(server().take_requests(1).size(), 1u);
    const auto start = Clock::now();
    // A cancellation signal is not thread-safe, so it is emitted on the lookup's executor and not
    // from the test thread.
    asio::post(client_rt->executor(), [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
    const auto r = testsupport::get_within(pending, "the cancelled lookup to end", 10s);
    // Well below the 5.9 s a silent lookup lasts, so the end came from the cancellation and not
    // from the deadline.
    EXPECT_LT(Clock::now() - start, 3s);
    // The cancelled lookup returns an error of kind Wan through the future; it does not throw.
    expect_error(r, Kind::Wan, "查询寻址服务失败: ", "cancelled");
    // Nothing is left behind: the service sees the connection closed.
    const auto closed = server().take_requests(1);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0]["verdict"], "closed unanswered");
    EXPECT_LT(Clock::now() - start, 4s);
}

TEST_F(CoordClientNetTest, SelfSignedServiceNeedsTheInsecureFlag) {
    // Both lookups go by endpoint id, because a lookup by code is refused under the insecure flag
    // whatever the certificate.
    const auto refused = by_endpoint(url("self_signed"), kEndpoint, false);
    expect_error(refused, Kind::Wan, "查询寻址服务失败: ", "self-signed, verified");
    const auto accepted = by_endpoint(url("self_signed"), kEndpoint, true);
    ASSERT_TRUE(accepted) << accepted.error().to_string();
    EXPECT_TRUE(accepted->found);
}

TEST_F(CoordClientNetTest, TestCaServiceIsVerifiedByName) {
    const auto ok = by_endpoint(url("trusted"), kEndpoint, false);
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_TRUE(ok->found);
    // This certificate comes from the same CA and differs in the name it carries, so it is the
    // name check that fails here and not the chain of trust.
    expect_error(by_endpoint(url("other_name"), kEndpoint, false), Kind::Wan, "查询寻址服务失败: ", "name mismatch");
}

TEST_F(CoordClientNetTest, NoPinProofLeavesUnderInsecureTls) {
    // Refused before anything is sent, as the empty log below shows.
    expect_error(by_code(kCode, kPin, true), Kind::Wan, "device-code lookup needs a verified TLS connection", "insecure");
    EXPECT_TRUE(server().take_requests().empty());
    // A batch is not refused as a whole: the query by code goes out without its proof and finds
    // nothing, while the query by endpoint, which needs no proof, is answered as usual.
    const auto r = batch({{"a", "", kCode, compute_pin_proof_hex(kCode, kPin)}, {"b", kEndpoint, "", ""}}, true);
    ASSERT_TRUE(r) << r.error().to_string();
    const auto log = server().take_requests(1);
    ASSERT_EQ(log.size(), 1u);
    const auto sent = Json::parse(log[0]["body"].get<std::string>());
    EXPECT_EQ(sent["queries"][0]["pin_proof_hex"], "");
    EXPECT_EQ(sent["queries"][0]["device_code"], kCode);
    EXPECT_FALSE(r->at("a").found);
    EXPECT_TRUE(r->at("b").found);
}

TEST_F(CoordClientNetTest, SignedRegistrationsPassTheServiceCheck) {
    auto identity = identity::DeviceIdentity::generate("Studio");
    ASSERT_TRUE(identity);
    identity->device_code = kCode;
    QuorviTicket ticket;
    ticket.endpoint_id = identity::to_hex(identity->p2p_secret.public_key());
    const auto ticket_text = ticket.encode();
    ASSERT_TRUE(ticket_text);
    // Posts one registration body and returns the verdict the service logged for it. It uses
    // EXPECT because ASSERT cannot return from a lambda that yields a value.
    const auto post = [&](const std::string& body) {
        const auto client = build_http_client(false);
        EXPECT_TRUE(client);
        const auto response = client_rt->run((*client)->post_json(url() + "/v1/register", body));
        EXPECT_TRUE(response) << response.error().to_string();
        const auto reply = CoordRegisterResp::parse(response->body);
        EXPECT_TRUE(reply) << response->body;
        return server().take_requests(1).at(0)["verdict"].get<std::string>();
    };
    const auto now = identity::now_epoch_ms();
    const auto with_proof = build_signed_registration(*identity, *ticket_text, kPin, now);
    ASSERT_FALSE(with_proof.pin_proof_hex.empty());
    EXPECT_EQ(post(*with_proof.to_json()), "registered");
    // Five digits do not make a device code, so the registration is built without a PIN proof; the
    // service must accept it all the same.
    identity->device_code = "12345";
    const auto without = build_signed_registration(*identity, *ticket_text, kPin, now);
    ASSERT_TRUE(without.pin_proof_hex.empty());
    EXPECT_EQ(post(*without.to_json()), "registered");

    // One byte changed in what was signed: the last digit of the timestamp.
    auto changed = *with_proof.to_json();
    // Steps back from the comma before "signature_hex" to the last character of the value in front
    // of it. This relies on the timestamp being the field written just before the signature; with
    // another field order a different byte would change.
    const auto at = changed.find(",\"signature_hex\"") - 1;
    // A 1 becomes 2 and any other digit becomes 1, so the byte differs from the signed one
    // whatever the clock gave, and the JSON stays valid.
    changed[at] = changed[at] == '1' ? '2' : '1';
    EXPECT_EQ(post(changed), "bad signature");
    auto other_name = with_proof;
    // The last digit goes from 9 to 8 after signing, which shows that the signature covers the
    // device code as well.
    other_name.device_code = "123456788";
    EXPECT_EQ(post(*other_name.to_json()), "bad signature");

    // The service assigns another code: the reply names it, and the device resolves under it.
    server().control({{"pins", {{kCode, kPin}, {"987654321", kPin}}}, {"register", {{"assigned_code", "987654321"}}}});
    const auto client = build_http_client(false);
    ASSERT_TRUE(client);
    const auto response = client_rt->run((*client)->post_json(url() + "/v1/register", *with_proof.to_json()));
    ASSERT_TRUE(response) << response.error().to_string();
    const auto reply = CoordRegisterResp::parse(response->body);
    ASSERT_TRUE(reply) << response->body;
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->assigned_code, "987654321");
    // The lookup under the assigned code must return the endpoint and ticket that were registered
    // under the old one.
    const auto moved = by_code("987 654 321", kPin);
    ASSERT_TRUE(moved) << moved.error().to_string();
    EXPECT_EQ(moved->endpoint_id, ticket.endpoint_id);
    EXPECT_EQ(moved->ticket, *ticket_text);
}

}  // namespace
}  // namespace quorvi::wan
