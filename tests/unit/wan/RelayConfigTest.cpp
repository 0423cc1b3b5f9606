/*
 * Checks how free text becomes a list of RelayUrl values and how one such value becomes a relay
 * configuration. Two table-driven suites do most of the work: one splits text into URLs, the other
 * decides from the URL's host and the optional probe headers whether QUIC address discovery gets a
 * port. Plain tests between and after them cover a URL's text form, its host and the access token.
 */
#include "core/wan/RelayConfig.hpp"
#include "tests/support/ParamName.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvi::wan {
namespace {

std::vector<std::string> texts(const std::vector<RelayUrl>& urls) {
    std::vector<std::string> out;
    for (const auto& u : urls) out.push_back(u.text());
    return out;
}

struct SplitCase {
    std::string name;
    std::string text;
    std::vector<std::string> expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in SplitCase's
// namespace; without it a failure prints the struct's raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class ParseCustomRelayUrlsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ParseCustomRelayUrlsTest, SplitsAndKeepsUrls) {
    EXPECT_EQ(texts(parse_custom_relay_urls(GetParam().text)), GetParam().expected);
}

const std::string kA = "https://a.example.org";
const std::string kB = "https://b.example.org:8443/relay/";

// A run of separators yields no empty entry: four in a row between kA and kB still give two URLs.
// A piece that does not parse is dropped without ending the list, so a name without a scheme, an
// empty scheme and an unclosed bracket vanish while kA and kB remain. A scheme is required but a
// host is not, hence relay:internal stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCustomRelayUrlsTest,
    ::testing::ValuesIn(std::vector<SplitCase>{
        {"comma", kA + "," + kB, {kA, kB}},
        {"semicolon", kA + ";" + kB, {kA, kB}},
        {"line_break", kA + "\n" + kB, {kA, kB}},
        {"comma_semicolon_and_line_break", kA + ",;\r\n" + kB, {kA, kB}},
        {"tab_and_space_around", " \t" + kA + " \t " + kB + "\t", {kA, kB}},
        // U+00A0, U+2003, U+3000, U+2028 and U+0085 separate like ASCII blanks.
        {"unicode_spaces", kA + "\u00A0" + kB + "\u2003" + kA + "\u3000" + kB + "\u2028" + kA + "\u0085" + kB,
         {kA, kB, kA, kB, kA, kB}},
        {"separators_only", " ,;\n\t\u3000 ", {}},
        {"empty", "", {}},
        {"not_a_url_dropped", kA + ", relay.example.org, " + kB + ", ://x, http://[::1", {kA, kB}},
        {"duplicates_kept_in_order", kB + " " + kA + " " + kB, {kB, kA, kB}},
        {"url_without_host_kept", "relay:internal", {"relay:internal"}},
        {"ipv6_literal", "https://[2001:db8::1]:443", {"https://[2001:db8::1]:443"}},
        // A byte sequence that is not UTF-8 does not split, and such a piece is no URL.
        {"invalid_utf8_piece_dropped", kA + " https://x\xff.org", {kA}},
    }),
    quorvi::test::CaseName{});

// Capitals, the dot after the host, query and fragment must come back as written, so parsing may
// not normalise the stored text.
TEST(RelayUrlTest, TextFormReadsBackAsTheSameUrl) {
    for (const char* text : {"https://relay.example.org", "HTTPS://Relay.Example.org./", "https://[::1]:8443/r?x=1#f",
                             "relay:internal"}) {
        const auto url = RelayUrl::parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->text(), text);
        EXPECT_EQ(RelayUrl::parse(url->text()), url);
    }
}

// Percent escapes are resolved, so %72elay.example reads as relay.example. An empty authority, as
// in the file URL, counts as no host rather than as an empty one.
TEST(RelayUrlTest, HostIsDecodedAndIpv6WithoutBrackets) {
    EXPECT_EQ(RelayUrl::parse("https://%72elay.example:1/")->host(), "relay.example");
    EXPECT_EQ(RelayUrl::parse("https://[::1]:8443")->host(), "::1");
    EXPECT_EQ(RelayUrl::parse("relay:internal")->host(), std::nullopt);
    EXPECT_EQ(RelayUrl::parse("file:///tmp/x")->host(), std::nullopt);
}

// Headers without a value stand for a relay that was not probed; discovery is the expected
// outcome.
struct ConfigCase {
    std::string name;
    std::string url;
    std::optional<HttpHeaders> headers;
    bool discovery;
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class BuildRelayConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(BuildRelayConfigTest, DecidesQuicAddressDiscovery) {
    const auto& c = GetParam();
    const auto url = RelayUrl::parse(c.url);
    ASSERT_TRUE(url);
    std::optional<std::span<const HttpHeader>> headers;
    // The span only views headers owned by the test parameter, which outlives the call.
    if (c.headers) headers = *c.headers;
    const auto config = build_relay_config(*url, headers, "");
    EXPECT_EQ(config.url, *url);
    // The port does not follow the URL's own: the ip_literal row has 443 in its URL and still
    // expects 7842.
    EXPECT_EQ(config.quic_discovery_port, c.discovery ? std::optional<std::uint16_t>(7842) : std::nullopt);
}

const HttpHeaders kPlainHeaders = {{"Content-Length", "0"}, {"Server", "nginx/1.22"}};

// Host or headers can each switch discovery off. A cf-ray header does so by its presence, even
// with an empty value, while server must contain the token, in any letter case. A server value
// holding \r or a non-ASCII byte is skipped whole, token included, though a tab is accepted. The
// default relay's host must match entirely, so its eu. sub-domain keeps discovery, and a suffix
// includes its dot, so notworkers.dev keeps it too.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildRelayConfigTest,
    ::testing::ValuesIn(std::vector<ConfigCase>{
        {"plain_relay_unprobed", "https://relay.example.org", std::nullopt, true},
        {"plain_relay_probed", "https://relay.example.org", kPlainHeaders, true},
        {"cf_ray", "https://relay.example.org", HttpHeaders{{"cf-ray", "8a1b2c3d4e5f-AMS"}}, false},
        {"cf_ray_any_case", "https://relay.example.org", HttpHeaders{{"CF-Ray", "x"}}, false},
        {"cf_ray_empty_value", "https://relay.example.org", HttpHeaders{{"cf-ray", ""}}, false},
        {"server_cloudflare", "https://relay.example.org", HttpHeaders{{"server", "cloudflare"}}, false},
        {"server_mixed_case", "https://relay.example.org", HttpHeaders{{"Server", "CloudFlare"}}, false},
        {"server_token_inside_value", "https://relay.example.org", HttpHeaders{{"server", "via\tCLOUDFLARE-edge"}}, false},
        {"server_without_token", "https://relay.example.org", HttpHeaders{{"server", "cloud flare"}}, true},
        {"server_non_ascii_passed_over", "https://relay.example.org", HttpHeaders{{"server", "cloudflare \xc3\xa9"}}, true},
        {"server_control_byte_passed_over", "https://relay.example.org", HttpHeaders{{"server", "cloudflare\r"}}, true},
        {"second_server_header_counts", "https://relay.example.org",
         HttpHeaders{{"server", "nginx"}, {"server", "cloudflare"}}, false},
        {"token_in_other_header", "https://relay.example.org", HttpHeaders{{"via", "cloudflare"}}, true},
        {"default_relay_host", "https://relay.quorvi.app", std::nullopt, false},
        {"default_relay_host_capitals_and_dots", "https://RELAY.Quorvi.APP../", std::nullopt, false},
        {"default_relay_host_other_port", "https://relay.quorvi.app:8443", kPlainHeaders, false},
        {"sub_domain_of_default_relay", "https://eu.relay.quorvi.app", std::nullopt, true},
        {"worker_suffix", "https://my-relay.acct.workers.dev", std::nullopt, false},
        {"worker_suffix_capitals_trailing_dot", "https://My-Relay.WORKERS.DEV.", std::nullopt, false},
        {"worker_suffix_needs_dot", "https://notworkers.dev", std::nullopt, true},
        {"quick_tunnel_suffix", "https://abc-def.trycloudflare.com/", std::nullopt, false},
        {"quick_tunnel_in_path_only", "https://relay.example.org/x.trycloudflare.com", std::nullopt, true},
        {"url_without_host", "relay:internal", std::nullopt, true},
        {"ip_literal", "https://100.64.1.2:443", std::nullopt, true},
    }),
    quorvi::test::CaseName{});

TEST(BuildRelayConfigTest, TokenOnlyWhenNotEmpty) {
    const auto url = *RelayUrl::parse("https://relay.example.org");
    EXPECT_EQ(build_relay_config(url, std::nullopt, "").access_token, std::nullopt);
    EXPECT_EQ(build_relay_config(url, std::nullopt, "s3cret").access_token, "s3cret");
}

}  // namespace
}  // namespace quorvi::wan
