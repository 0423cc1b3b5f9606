/*
 * Asks every custom relay for its ping path concurrently and turns the ones that answer in time
 * into relay entries. probe_reachable_relay_configs builds one client, starts one probe_relay
 * coroutine per URL, and gathers their results. The token reaches build_relay_config but never the
 * request.
 */
#include "core/wan/RelayProbe.hpp"

#include "core/async/GatherAll.hpp"
#include "core/wan/InsecureRelayTlsVerifier.hpp"

#include <optional>

#include <boost/asio/awaitable.hpp>

namespace quorvi::wan {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kProbeRequestTimeout = 3500ms;
constexpr auto kProbeConnectTimeout = 2500ms;
constexpr std::string_view kPingPath = "/ping";

// One relay: its entry when "/ping" answers with a 2xx status.
asio::awaitable<std::optional<RelayConfig>> probe_relay(std::shared_ptr<HttpClient> client, RelayUrl url,
                                                        std::string token) {
    // Trailing slashes are removed first, so a URL ending in "/" or "//" still yields a single
    // "/ping" at the end.
    std::string ping = url.text();
    while (ping.ends_with('/')) ping.pop_back();
    ping += kPingPath;
    auto request = client->get(std::move(ping));
    const auto reply = co_await std::move(request);
    if (!reply || reply->status < 200 || reply->status > 299) co_return std::nullopt;
    co_return build_relay_config(url, reply->headers, token);
}

}  // namespace

HttpClientOptions relay_probe_client_options(bool allow_insecure_tls) {
    return {kProbeRequestTimeout, kProbeConnectTimeout,
            allow_insecure_tls ? insecure_relay_tls_verifier_factory(nullptr) : nullptr};
}

asio::awaitable<std::vector<RelayConfig>> probe_reachable_relay_configs(std::vector<RelayUrl> urls, std::string token,
                                                                        bool allow_insecure_tls) {
    std::vector<RelayConfig> kept;
    if (urls.empty()) co_return kept;
    const auto client = HttpClient::create(relay_probe_client_options(allow_insecure_tls));
    // Without a client nothing can be judged unreachable, so every URL gets an entry, with nullopt
    // standing for the absent reply headers.
    if (!client) {
        for (const auto& url : urls) kept.push_back(build_relay_config(url, std::nullopt, token));
        co_return kept;
    }

    // All probes at once; the entries of those that answered, in the order of `urls`.
    std::vector<asio::awaitable<std::optional<RelayConfig>>> probes;
    probes.reserve(urls.size());
    // Each probe takes its own copy of the client pointer and the token, while its URL is moved
    // out, so `urls` must not be read after this loop.
    for (auto& url : urls) probes.push_back(probe_relay(*client, std::move(url), token));
    // Two layers are tested: the wrapper gather_all puts around each result, then probe_relay's
    // own optional, which is empty without a 2xx reply.
    for (auto& answered : co_await async::gather_all(std::move(probes))) {
        if (answered && *answered) kept.push_back(std::move(**answered));
    }
    co_return kept;
}

}  // namespace quorvi::wan
