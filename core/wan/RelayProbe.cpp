#include "core/wan/RelayProbe.hpp"

#include "core/wan/InsecureRelayTlsVerifier.hpp"

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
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

// Every probe of `urls` at once, on `strand`; the entries of those that answered, in the order
// of `urls`. Runs on `strand`.
asio::awaitable<std::vector<RelayConfig>> probe_all(asio::strand<asio::any_io_executor> strand,
                                                    std::shared_ptr<HttpClient> client, std::vector<RelayUrl> urls,
                                                    std::string token) {
    struct Gathered {
        explicit Gathered(const asio::strand<asio::any_io_executor>& s, std::size_t n)
            : results(n), remaining(n), done(s, asio::steady_timer::time_point::max()) {}
        std::vector<std::optional<RelayConfig>> results;
        std::size_t remaining;
        asio::steady_timer done;
    };
    auto gathered = std::make_shared<Gathered>(strand, urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        asio::co_spawn(strand, probe_relay(client, std::move(urls[i]), token),
                       [gathered, i](std::exception_ptr failed, std::optional<RelayConfig> answered) {
                           if (!failed) gathered->results[i] = std::move(answered);
                           if (--gathered->remaining == 0) gathered->done.cancel();
                       });
    }
    while (gathered->remaining > 0) co_await gathered->done.async_wait(asio::as_tuple(asio::use_awaitable));
    std::vector<RelayConfig> kept;
    for (auto& result : gathered->results) {
        if (result) kept.push_back(std::move(*result));
    }
    co_return kept;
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

    // All probes at once, their completions and this wait on one strand. (A ranged parallel group
    // of this Asio release reads its launch state after launching the last operation, which may
    // already have completed on another thread and freed that state.)
    const auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, probe_all(strand, *client, std::move(urls), std::move(token)),
                                      asio::use_awaitable);
}

}  // namespace quorvi::wan
