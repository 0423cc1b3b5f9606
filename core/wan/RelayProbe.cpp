#include "core/wan/RelayProbe.hpp"

#include "core/wan/InsecureRelayTlsVerifier.hpp"

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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
    if (!client) {
        for (const auto& url : urls) kept.push_back(build_relay_config(url, std::nullopt, token));
        co_return kept;
    }

    const auto executor = co_await asio::this_coro::executor;
    using Probe = decltype(asio::co_spawn(executor, probe_relay(*client, urls.front(), token), asio::deferred));
    std::vector<Probe> probes;
    for (auto& url : urls) probes.push_back(asio::co_spawn(executor, probe_relay(*client, std::move(url), token), asio::deferred));
    auto all = asio::experimental::make_parallel_group(std::move(probes))
                   .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    const auto [order, errors, results] = co_await std::move(all);
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!errors[i] && results[i]) kept.push_back(*results[i]);
    }
    co_return kept;
}

}  // namespace quorvi::wan
