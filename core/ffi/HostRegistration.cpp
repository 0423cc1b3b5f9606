#include "core/ffi/HostRegistration.hpp"

#include "core/ffi/SharedIdentity.hpp"
#include "core/identity/Text.hpp"
#include "core/p2p/EndpointLifecycle.hpp"
#include "core/wan/CoordClient.hpp"
#include "core/wan/CoordRegistration.hpp"
#include "core/wan/QuorviTicket.hpp"
#include "core/wan/StunProbe.hpp"

#include <algorithm>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace quorvi::ffi {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using boost::asio::ip::udp;

namespace {

// What ended a wait of the loop.
enum class Wake { Stop, AddressChanged, WatchEnded, Elapsed };

// Waits for the stop signal, the next address report or `timeout`, whichever comes first; the
// signal is examined first.
asio::awaitable<Wake> wait_for_wake(const WanStopReceiver& stop, p2p::AddressWatch& watch, const WanSleep& sleep,
                                    std::chrono::milliseconds timeout) {
    auto woken = co_await (stop.wait() || watch.next() || sleep(timeout));
    if (stop.says_stop() || woken.index() == 0) co_return Wake::Stop;
    if (woken.index() == 1) co_return std::get<1>(woken) ? Wake::AddressChanged : Wake::WatchEnded;
    co_return Wake::Elapsed;
}

// Waits `duration` unless the signal says stop first; true when it does.
asio::awaitable<bool> stopped_within(const WanStopReceiver& stop, const WanSleep& sleep,
                                     std::chrono::milliseconds duration) {
    (void)co_await (stop.wait() || sleep(duration));
    co_return stop.says_stop();
}

identity::DeviceIdentity identity_now(SharedIdentity& shared) {
    std::lock_guard lock(shared.mutex);
    return shared.identity;
}

class RegistrationLoop {
public:
    RegistrationLoop(std::shared_ptr<const HostWanSide> side, std::shared_ptr<p2p::EndpointLifecycle> endpoint,
                     WanStopReceiver stop, std::vector<udp::endpoint> external, std::uint16_t local_v4_port)
        : side_(std::move(side)),
          endpoint_(std::move(endpoint)),
          stop_(std::move(stop)),
          external_(std::move(external)),
          local_v4_port_(local_v4_port) {}

    asio::awaitable<void> run() {
        auto watch = endpoint_->watch_addresses();
        if (co_await settle(*watch)) co_return;
        last_probe_ = side_->timings.now();
        for (;;) {
            if (!side_->running(stop_)) co_return;
            auto passing = pass();
            const Next next = co_await std::move(passing);
            if (next == Next::End) co_return;
            if (next == Next::Again) continue;
            const Wake wake = co_await wait_for_wake(stop_, *watch, side_->timings.sleep, side_->timings.tick);
            if (wake == Wake::Stop || wake == Wake::WatchEnded) co_return;
            if (wake == Wake::AddressChanged &&
                co_await stopped_within(stop_, side_->timings.sleep, side_->timings.address_settle)) {
                co_return;
            }
        }
    }

private:
    enum class Next { Wait, Again, End };

    // The endpoint online (at most online_wait) and its first address report (at most the settle
    // time), whatever their outcome; true when the signal said stop meanwhile.
    asio::awaitable<bool> settle(p2p::AddressWatch& watch) {
        (void)co_await (stop_.wait() || endpoint_->wait_online(side_->timings.online_wait));
        if (stop_.says_stop()) co_return true;
        (void)co_await wait_for_wake(stop_, watch, side_->timings.sleep, side_->timings.address_settle);
        co_return stop_.says_stop();
    }

    // The public address asked of STUN again, at most every stun_refresh; a new IPv4 address
    // replaces the external addresses listed so far.
    asio::awaitable<void> refresh_public_address() {
        if (local_v4_port_ == 0) co_return;
        const auto now = side_->timings.now();
        if (now - last_probe_ < side_->timings.stun_refresh) co_return;
        last_probe_ = now;
        auto probing = wan::probe_stun_nat_mapping(0);
        const auto outcome = co_await std::move(probing);
        const auto mapped = std::find_if(outcome.external_addrs.begin(), outcome.external_addrs.end(),
                                         [](const udp::endpoint& e) { return e.address().is_v4(); });
        if (mapped == outcome.external_addrs.end()) co_return;
        const bool known = std::any_of(external_.begin(), external_.end(),
                                       [&](const udp::endpoint& e) { return e.address() == mapped->address(); });
        if (known) co_return;
        external_ = {udp::endpoint(mapped->address(), local_v4_port_)};
        endpoint_->set_external_addresses(external_);
    }

    asio::awaitable<Next> pass() {
        const bool follows_adoption = std::exchange(just_adopted_, false);
        auto refreshing = refresh_public_address();
        co_await std::move(refreshing);
        if (stop_.says_stop()) co_return Next::End;

        auto identity = identity_now(*side_->run->identity);
        auto own = co_await endpoint_->own_address();
        const auto ticket = wan::QuorviTicket::from_own_address(own, identity, side_->bound_lan_port);
        std::string text = ticket.encode().value_or(std::string());
        side_->set_ticket(stop_, text);
        const bool relay_present = !ticket.relay_urls.empty();

        const std::string coord_url(identity::trim_unicode_whitespace(identity.wan_config.coord_url));
        if (coord_url.empty()) {
            side_->set_status(stop_, relay_present ? kCoordRelayOnly : kCoordLocalOnly);
            co_return Next::Wait;
        }
        if (!registration_due(last_, text, coord_url, side_->timings.now(), side_->timings.reregister)) {
            co_return Next::Wait;
        }

        const bool insecure = identity.wan_config.allow_insecure_tls;
        auto request = wan::build_signed_registration(identity, text, side_->pin, identity::now_epoch_ms());
        auto registering = wan::coord_register(coord_url, std::move(request), insecure);
        // A stop does not wait for the reply: its outcome would not be shown anyway.
        auto raced = co_await (stop_.wait() || std::move(registering));
        if (stop_.says_stop() || raced.index() == 0) co_return Next::End;
        auto& reply = std::get<1>(raced);

        if (!reply) {
            // The last values stay: the next pass tries again.
            side_->set_status(stop_, coord_failed_text(reply.error().to_string(), relay_present));
            co_return Next::Wait;
        }
        if (!reply->ok) {
            side_->set_status(stop_, coord_refused_text(reply->message));
            co_return Next::Wait;
        }
        last_ = RegistrationMemory{text, coord_url, side_->timings.now()};
        if (auto code = code_to_adopt(reply->assigned_code, identity.device_code); code && adopt(*code)) {
            last_.ticket.clear();
            // The next pass sends the new code, at once unless this pass already did so for a
            // code assigned just before: a service that assigns another code every time gets
            // one registration per wait, not a storm.
            if (!follows_adoption) {
                just_adopted_ = true;
                co_return Next::Again;
            }
        }
        side_->set_status(stop_, relay_present ? kCoordRegisteredWithRelay : kCoordRegistered);
        co_return Next::Wait;
    }

    // Stores the code the service assigned; false when it could not be stored.
    bool adopt(const std::string& code) {
        SharedIdentity& shared = *side_->run->identity;
        std::scoped_lock lock(shared.file_mutex, shared.mutex);
        return shared.identity.set_device_code(code).has_value();
    }

    std::shared_ptr<const HostWanSide> side_;
    std::shared_ptr<p2p::EndpointLifecycle> endpoint_;
    WanStopReceiver stop_;
    std::vector<udp::endpoint> external_;
    const std::uint16_t local_v4_port_;
    std::chrono::steady_clock::time_point last_probe_{};
    RegistrationMemory last_;
    bool just_adopted_ = false;  // this pass follows at once on a code's adoption
};

}  // namespace

asio::awaitable<void> run_host_registration(std::shared_ptr<const HostWanSide> side,
                                            std::shared_ptr<p2p::EndpointLifecycle> endpoint, WanStopReceiver stop,
                                            std::vector<udp::endpoint> external, std::uint16_t local_v4_port) {
    RegistrationLoop loop(std::move(side), std::move(endpoint), std::move(stop), std::move(external), local_v4_port);
    co_await loop.run();
}

}  // namespace quorvi::ffi
