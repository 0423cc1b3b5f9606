/*
 * Parses lists of relay URLs and builds relay entries, leaving out the QUIC discovery port for
 * relays that appear to sit behind the content-delivery network. Response headers, when the caller
 * has them, and the host name are the two signs, and either one is enough.
 */
#include "core/wan/RelayConfig.hpp"

#include "core/identity/Text.hpp"
#include "core/wan/RelayEndpoints.hpp"

#include <algorithm>

namespace quorvi::wan {
namespace {

constexpr std::string_view kCdnRayHeader = "cf-ray";
constexpr std::string_view kServerHeader = "server";
constexpr std::string_view kCdnServerToken = "cloudflare";

// A "server" value naming the network; values with bytes other than visible ASCII and tabs are
// passed over.
bool names_cdn_server(std::string_view value) {
    const bool plain = std::ranges::all_of(value, [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
    return plain && identity::ascii_lowercase(value).find(kCdnServerToken) != std::string::npos;
}

// The ray header counts by its presence, whatever its value; the server header counts only when
// its value names the network.
bool headers_show_cdn(std::span<const HttpHeader> headers) {
    return std::ranges::any_of(headers, [](const HttpHeader& h) {
        return header_name_is(h.name, kCdnRayHeader) || (header_name_is(h.name, kServerHeader) && names_cdn_server(h.value));
    });
}

bool host_is_cdn(const RelayUrl& url) {
    auto host = url.host();
    if (!host) return false;
    while (!host->empty() && host->back() == '.') host->pop_back();
    // With trailing dots removed and case folded, "Host.Example." compares as "host.example".
    const std::string lower = identity::ascii_lowercase(*host);
    return lower == kDefaultRelayHost || lower.ends_with(kCdnWorkerSuffix) || lower.ends_with(kCdnQuickTunnelSuffix);
}

}  // namespace

std::vector<RelayUrl> parse_custom_relay_urls(std::string_view text) {
    std::vector<RelayUrl> urls;
    for (const auto piece : identity::split_at_whitespace_and(text, ",;")) {
        // A piece that does not parse is dropped without an error, so one bad entry does not cost
        // the others; order and repeats are kept.
        if (auto url = RelayUrl::parse(piece)) urls.push_back(*std::move(url));
    }
    return urls;
}

RelayConfig build_relay_config(const RelayUrl& url, std::optional<std::span<const HttpHeader>> headers,
                               std::string_view token) {
    const bool cdn = (headers && headers_show_cdn(*headers)) || host_is_cdn(url);
    RelayConfig config{url, std::nullopt, std::nullopt};
    if (!cdn) config.quic_discovery_port = kQuicAddressDiscoveryPort;
    // An empty token leaves the field unset rather than holding an empty string.
    if (!token.empty()) config.access_token = std::string(token);
    return config;
}

}  // namespace quorvi::wan
