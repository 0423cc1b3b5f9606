#include "core/p2p/P2pBind.hpp"

#include "core/async/AwaitOn.hpp"
#include "core/async/OwnStrand.hpp"

#include "core/identity/Text.hpp"
#include "core/p2p/PathDescription.hpp"
#include "core/p2p/RelayAddressReport.hpp"
#include "core/p2p/RelayClientSet.hpp"
#include "core/p2p/SharedP2pEndpoint.hpp"
#include "core/p2p/StrandBound.hpp"
#include "core/transport/CryptoInit.hpp"
#include "core/wan/PublicRelays.hpp"
#include "core/wan/RelayProbe.hpp"
#include "core/wan/V6Port.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::wan {

using boost::asio::awaitable;
using boost::asio::use_awaitable;
using boost::asio::ip::udp;

namespace {

// The STUN probe of the port and the probe of the custom relays, side by side; each owns its
// inputs. The caller awaits this on a strand of its own (async::run_on_own_strand): it may run on
// a pool without one, where the pair's late registration in the caller's cancellation slot could
// land on the caller's next wait.
awaitable<std::tuple<StunProbeOutcome, std::vector<RelayConfig>>> probe_port_and_relays(
    std::uint16_t port, std::vector<RelayUrl> custom, std::string token, bool allow_insecure_tls) {
    using namespace boost::asio::experimental::awaitable_operators;
    co_return co_await (probe_stun_nat_mapping(port) &&
                        probe_reachable_relay_configs(std::move(custom), std::move(token), allow_insecure_tls));
}

struct BindPlan {
    identity::Ed25519SecretKey key;
    std::vector<RelayConfig> relays;
    bool allow_insecure_tls = false;
};

// Binds once on `strand` (the caller runs there): IPv4 on `v4_port`, IPv6 on `v6_port` when
// given. The relay set is made anew for every attempt, so a failed one leaves nothing behind.
Result<std::shared_ptr<p2p::SharedP2pEndpoint>> bind_once(const boost::asio::any_io_executor& strand,
                                                          const BindPlan& plan, std::uint16_t v4_port,
                                                          std::optional<std::uint16_t> v6_port) {
    std::shared_ptr<p2p::RelayClientSet> relays;
    if (!plan.relays.empty()) {
        auto created = p2p::RelayClientSet::create(strand, plan.key, plan.relays, plan.allow_insecure_tls);
        if (!created) return fail(created.error());
        // The layer and the shared endpoint both hold it; it is deleted on the strand.
        relays = p2p::strand_bound(strand, std::move(*created));
    }
    p2p::P2pEndpoint::Options options;
    options.layer.v4_bind = udp::endpoint(boost::asio::ip::address_v4::any(), v4_port);
    options.layer.v6_port = v6_port;
    auto bound = p2p::P2pEndpoint::bind(strand, plan.key, std::move(options), relays);
    if (!bound) return fail(bound.error());
    std::vector<std::string> urls;
    for (const auto& relay : plan.relays) urls.push_back(relay.url.text());
    auto shared = p2p::SharedP2pEndpoint::adopt(strand, std::move(*bound), std::move(relays), std::move(urls));
    shared->set_address_report(p2p::RelayAddressReport::start(strand, shared->endpoint().layer(), plan.relays));
    return shared;
}

awaitable<Result<BoundP2pEndpoint>> bind_on_strand(boost::asio::any_io_executor strand, BindPlan plan,
                                                   StunProbeOutcome outcome) {
    if (outcome.bound_v4_port != 0) {
        const auto v6 = pick_available_v6_port(outcome.bound_v4_port);
        auto bound = bind_once(strand, plan, outcome.bound_v4_port, v6);
        if (bound) {
            (*bound)->endpoint().set_external_addresses(outcome.external_addrs);
            co_return BoundP2pEndpoint{std::move(*bound), std::move(outcome)};
        }
    }
    auto bound = bind_once(strand, plan, 0, std::uint16_t{0});
    if (!bound) co_return fail(QuorviError::wan("binding the peer-to-peer endpoint failed: " + bound.error().to_string()));
    co_return BoundP2pEndpoint{std::move(*bound), StunProbeOutcome{}};
}

}  // namespace

std::vector<RelayConfig> choose_relay_configs(const identity::WanConfig& wan, const std::vector<RelayUrl>& custom,
                                              const std::optional<std::vector<RelayConfig>>& probed) {
    if (custom.empty()) return public_relay_configs();
    if (probed) return probed->empty() ? public_relay_configs() : *probed;
    const auto token = identity::trim_unicode_whitespace(wan.relay_auth_token);
    std::vector<RelayConfig> relays;
    relays.reserve(custom.size());
    for (const auto& url : custom) relays.push_back(build_relay_config(url, std::nullopt, token));
    return relays;
}

awaitable<Result<BoundP2pEndpoint>> bind_p2p_endpoint_with_port(identity::DeviceIdentity identity,
                                                                std::uint16_t port, bool probe_relays) {
    transport::init_crypto();
    const auto& wan = identity.wan_config;
    auto custom = parse_custom_relay_urls(wan.relay_url);
    auto token = std::string(identity::trim_unicode_whitespace(wan.relay_auth_token));

    StunProbeOutcome outcome;
    std::optional<std::vector<RelayConfig>> probed;
    if (!custom.empty() && wan.enable_public_fallback && probe_relays) {
        // Nothing when the probes threw: the endpoint binds unprobed, with the relays as configured.
        if (auto both = co_await async::run_on_own_strand(
                probe_port_and_relays(port, std::move(custom), std::move(token), wan.allow_insecure_tls))) {
            outcome = std::move(std::get<0>(*both));
            probed = std::move(std::get<1>(*both));
        }
    } else {
        outcome = co_await probe_stun_nat_mapping(port);
    }
    co_return co_await bind_probed_p2p_endpoint(std::move(identity), std::move(outcome), std::move(probed));
}

awaitable<Result<BoundP2pEndpoint>> bind_probed_p2p_endpoint(identity::DeviceIdentity identity,
                                                             StunProbeOutcome outcome,
                                                             std::optional<std::vector<RelayConfig>> probed) {
    transport::init_crypto();
    const auto& wan = identity.wan_config;
    BindPlan plan{.key = identity.p2p_secret,
                  .relays = choose_relay_configs(wan, parse_custom_relay_urls(wan.relay_url), probed),
                  .allow_insecure_tls = wan.allow_insecure_tls};
    auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
    auto binding = async::await_on(strand, bind_on_strand(strand, std::move(plan), std::move(outcome)));
    co_return co_await std::move(binding);
}

transport::LinkTelemetry inspect_p2p_connection(const p2p::P2pConnection& connection) {
    return p2p::describe_link(connection.paths(), connection.remote_id);
}

}  // namespace quorvi::wan
