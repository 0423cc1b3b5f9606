#include "core/ffi/HostConnection.hpp"

#include "core/ffi/StatusTexts.hpp"
#include "core/handshake/HandshakeMessages.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::ffi {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// The run is current and, on the WAN road, its WAN side not stopped.
bool still_running(const HostRun& run, const HostRoad& road) {
    if (road.wan_stop && road.wan_stop->says_stop()) return false;
    return run.is_current();
}

void report_failure(const HostRun& run, const HostRoad& road, const QuorviError& error) {
    // A client that went away, a handshake that ran out of time and a connection closed by the
    // host's stop are no news.
    if (error.kind() == QuorviError::Kind::PeerClosed) return;
    const auto text = error.to_string();
    if (text.find("closed") != std::string::npos || !still_running(run, road)) return;
    const auto report = road.wan_stop ? fmt::format("wan accept error: {}", text) : fmt::format("accept error: {}", text);
    emit_status(*run.point.gate, run.callbacks.status, run.callbacks.context, report);
}

// The host's facts for this client's diagnosis probes, with this device's name and OS word.
void give_diag_facts(const HostRun& run, session::PeerSession& session) {
    std::string name;
    {
        std::lock_guard lock(run.identity->mutex);
        name = run.identity->identity.device_name;
    }
    session::HostDiagSnapshot facts;
    {
        std::shared_lock lock(run.host_diag->mutex);
        facts = run.host_diag->snapshot;
    }
    facts.host_name = std::move(name);
    facts.host_os = std::string(handshake::kOwnOs);
    session.set_host_diag_snapshot(std::move(facts));
}

void remember_client(const HostRun& run, const handshake::HostHandshakeResult& admitted) {
    auto record = handshake::admitted_client_record(admitted);
    if (!record) return;  // admitted by the access password alone: not trusted for later
    identity::AdmittedClientChange change;
    {
        std::lock_guard lock(run.identity->mutex);
        change = run.identity->identity.note_admitted_client(*std::move(record));
    }
    // The file is written by the directory's writer, never on the way to the session: a new or
    // changed record soon, a returning client's new time with the next save.
    switch (change) {
        case identity::AdmittedClientChange::Recorded:
            run.identity->save_soon();
            break;
        case identity::AdmittedClientChange::SeenAgain:
            run.identity->save_later();
            break;
        case identity::AdmittedClientChange::KeptOther:
            break;
    }
}

asio::awaitable<void> drain(session::EnvelopeReceiver& control) {
    for (;;) {
        auto message = co_await control.receive();
        if (!message) co_return;
    }
}

// A diagnostic-only client: its probes are answered by the session itself; the host only reads
// away its control messages until it leaves, for at most kDiagnosticOnlyWait.
asio::awaitable<void> serve_diagnostic_only(handshake::HostHandshakeResult admitted) {
    asio::steady_timer limit(co_await asio::this_coro::executor, kDiagnosticOnlyWait);
    auto draining = drain(admitted.incoming.control);
    (void)co_await (std::move(draining) || limit.async_wait(asio::use_awaitable));
    admitted.session->close();
}

}  // namespace

handshake::AdmissionSource host_admission_source(const HostRun& run, handshake::PinRateLimiter limiter,
                                                 std::string pin) {
    return [identity = run.identity, host_diag = run.host_diag, limiter, pin = std::move(pin)] {
        std::shared_ptr<const identity::DeviceIdentity> copy;
        {
            std::lock_guard lock(identity->mutex);
            copy = std::make_shared<const identity::DeviceIdentity>(identity->identity);
        }
        session::HostDiagSnapshot facts;
        {
            std::shared_lock lock(host_diag->mutex);
            facts = host_diag->snapshot;
        }
        return handshake::HostAdmission{std::move(copy), limiter, pin, std::move(facts)};
    };
}

asio::awaitable<void> finish_host_connection(std::shared_ptr<const HostRun> run, HostRoad road,
                                             Result<handshake::HostHandshakeResult> outcome) {
    if (!outcome) {
        report_failure(*run, road, outcome.error());
        co_return;
    }
    auto& admitted = *outcome;
    if (!still_running(*run, road)) {
        admitted.session->close();
        co_return;
    }
    give_diag_facts(*run, *admitted.session);
    remember_client(*run, admitted);
    if (admitted.hello.diagnostic_only) {
        auto serving = serve_diagnostic_only(std::move(admitted));
        co_await std::move(serving);
        co_return;
    }
    // Attached only while this run is current, checked under the session lock where a stop
    // clears the host's flag: a stop never leaves a session of its run behind.
    auto connected = road.wan_stop
                         ? client_connected_link_text(admitted.hello.device_name, admitted.session->link_telemetry())
                         : client_connected_lan_text(admitted.hello.device_name);
    attach_session_callbacks(run->point, admitted.session, std::move(admitted.incoming), run->callbacks,
                             std::move(connected), kClientDisconnectedText, &run->generation);
}

}  // namespace quorvi::ffi
