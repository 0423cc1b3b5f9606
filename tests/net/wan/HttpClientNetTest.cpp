// The HTTPS client against the Node responder in a "public" namespace: replies, limits,
// deadlines, cancellation, and the certificate checks of its verified and insecure modes.

#include "core/wan/HttpClient.hpp"
#include "core/wan/InsecureRelayTlsVerifier.hpp"
#include "tests/net/wan/HttpsServers.hpp"

#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::wan {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class HttpClientNetTest : public HttpsServersTest {
protected:
    std::shared_ptr<HttpClient> make_client(std::chrono::milliseconds request, std::chrono::milliseconds connect,
                                            bool insecure = false) {
        auto client = HttpClient::create({request, connect, insecure ? insecure_relay_tls_verifier_factory(nullptr) : nullptr});
        EXPECT_TRUE(client) << client.error().to_string();
        return *client;
    }

    Result<HttpResponse> get(const std::shared_ptr<HttpClient>& client, std::string url) {
        return client_rt->run(client->get(std::move(url)));
    }
};

std::optional<std::string> header(const HttpResponse& r, std::string_view name) {
    for (const auto& h : r.headers) {
        if (header_name_is(h.name, name)) return h.value;
    }
    return std::nullopt;
}

TEST_F(HttpClientNetTest, GetGivesStatusHeadersAndBody) {
    const auto client = make_client(5s, 2s);
    const auto reply = get(client, url("trusted") + "/reply/203/X-Test=a%20b/ping");
    ASSERT_TRUE(reply) << reply.error().to_string();
    EXPECT_EQ(reply->status, 203u);
    EXPECT_EQ(header(*reply, "x-test"), "a b");
    const auto big = get(client, url("trusted") + "/big/70000");
    ASSERT_TRUE(big) << big.error().to_string();
    EXPECT_EQ(big->body, std::string(70000, 'x'));
}

TEST_F(HttpClientNetTest, PostSendsJsonBody) {
    const auto client = make_client(5s, 2s);
    const auto reply = client_rt->run(client->post_json(url("trusted") + "/echo?x=1", R"({"a":[1,2]})"));
    ASSERT_TRUE(reply) << reply.error().to_string();
    const auto echo = nlohmann::json::parse(reply->body);
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["url"], "/echo?x=1");
    EXPECT_EQ(echo["headers"]["content-type"], "application/json");
    EXPECT_EQ(echo["headers"]["host"], "100.64.61.2:" + std::to_string(server("trusted").port()));
    EXPECT_EQ(echo["body"], R"({"a":[1,2]})");
}

TEST_F(HttpClientNetTest, BodyIsCappedAtOneMebibyte) {
    const auto client = make_client(10s, 2s);
    const auto at_cap = get(client, url("trusted") + "/big/1048576");
    ASSERT_TRUE(at_cap) << at_cap.error().to_string();
    EXPECT_EQ(at_cap->body.size(), 1048576u);
    const auto over = get(client, url("trusted") + "/big/1048577");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), QuorviError::Kind::Wan);
    EXPECT_NE(over.error().detail().find("larger than 1048576 bytes"), std::string::npos) << over.error().detail();
}

TEST_F(HttpClientNetTest, OversizedHeaderIsAReadError) {
    const auto client = make_client(10s, 2s);
    const auto reply = get(client, url("trusted") + "/bigheader/200000");
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().detail().find("reading the response failed"), std::string::npos) << reply.error().detail();
}

TEST_F(HttpClientNetTest, RedirectIsNotFollowed) {
    const auto client = make_client(5s, 2s);
    const auto reply = get(client, url("trusted") + "/redirect");
    ASSERT_TRUE(reply) << reply.error().to_string();
    EXPECT_EQ(reply->status, 302u);
    EXPECT_EQ(server("trusted").requests(1).size(), 1u);
}

TEST_F(HttpClientNetTest, UnansweredConnectEndsAtTheConnectDeadline) {
    const auto client = make_client(5s, 300ms);
    const auto reply = get(client, std::string(kDroppedUrl) + "/ping");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().detail(), "connect timed out");
}

TEST_F(HttpClientNetTest, SilentServerEndsAtTheRequestDeadline) {
    const auto client = make_client(700ms, 300ms);
    const auto reply = get(client, url("trusted") + "/silent/ping");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().detail(), "request timed out");
}

TEST_F(HttpClientNetTest, CancellingTheTaskEndsTheRequest) {
    using namespace asio::experimental::awaitable_operators;
    const auto client = make_client(60s, 60s);
    const auto silent = url("trusted") + "/silent/ping";
    const auto start = Clock::now();
    const auto first = client_rt->run([&]() -> asio::awaitable<std::variant<Result<HttpResponse>, std::monostate>> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
        auto request = client->get(silent);
        auto expiry = timer.async_wait(asio::use_awaitable);
        co_return co_await (std::move(request) || std::move(expiry));
    }());
    EXPECT_EQ(first.index(), 1u);
    EXPECT_LT(Clock::now() - start, 30s);
}

struct TlsCase {
    const char* server;
    bool insecure;
    bool reached;
};

TEST_F(HttpClientNetTest, CertificateChecksFollowTheMode) {
    const TlsCase cases[] = {
        {"trusted", false, true},      // chain to the test CA, IP address in the certificate
        {"self_signed", false, false},  // no chain
        {"other_name", false, false},   // chain, but issued for another name
        {"p521", false, false},
        {"trusted", true, true},
        {"self_signed", true, true},    // insecure mode: chain, name and dates unchecked
        {"other_name", true, true},
        {"p521", true, false},          // but only with the usual signature schemes
    };
    for (const auto& c : cases) {
        const auto client = make_client(5s, 2s, c.insecure);
        const auto reply = get(client, url(c.server) + "/ping");
        EXPECT_EQ(reply.has_value(), c.reached) << c.server << (c.insecure ? " insecure" : " verified") << ": "
                                                << (reply ? "reached" : reply.error().detail());
        if (reply) {
            EXPECT_EQ(reply->status, 204u);
        }
    }
}

TEST_F(HttpClientNetTest, BadUrlsFailWithoutAConnection) {
    const auto client = make_client(5s, 2s);
    for (const char* bad : {"relay.test/ping", "ftp://100.64.61.2/x", "https:///ping", "https://100.64.61.2:0/",
                            "https://100.64.61.2:65536/"}) {
        const auto reply = get(client, bad);
        ASSERT_FALSE(reply) << bad;
        EXPECT_EQ(reply.error().kind(), QuorviError::Kind::Wan) << bad;
    }
}

TEST(HttpClientTest, CoordinationClientBuildsInBothModes) {
    EXPECT_TRUE(build_http_client(false));
    EXPECT_TRUE(build_http_client(true));
}

}  // namespace
}  // namespace quorvi::wan
