/*
 * Finds what is stored about the host of a running session and measures that session's link. The
 * lookup goes from trusted record to decoded ticket. The diagnosis takes such a ticket as input,
 * so it needs no access to the identity while it runs.
 */
#include "core/ffi/LiveDiagnosis.hpp"

#include "core/ffi/ConnectTarget.hpp"
#include "core/ffi/DiagReports.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "core/session/LinkMeasurement.hpp"
#include "core/session/PeerSession.hpp"

namespace quorvi::ffi {

const identity::TrustedPeer* live_host_record(const identity::DeviceIdentity& identity, std::string_view endpoint_id,
                                              std::string_view device_name) {
    const identity::TrustedPeer* by_name = nullptr;
    for (const auto& [device_id, peer] : identity.trusted_peers) {
        // An id match ends the search at once, while a name match is only remembered, since a
        // later record may still match by id. Names need not be unique; the first one in map order
        // wins.
        if (!endpoint_id.empty() && peer.endpoint_id == endpoint_id) return &peer;
        if (by_name == nullptr && !device_name.empty() && peer.device_name == device_name) by_name = &peer;
    }
    return by_name;
}

std::optional<wan::QuorviTicket> live_host_ticket(const identity::DeviceIdentity& identity,
                                                  std::string_view endpoint_id, std::string_view device_name) {
    const auto* record = live_host_record(identity, endpoint_id, device_name);
    // Text without the connection string prefix is turned away before decoding, and the caller
    // cannot tell it from a missing record.
    if (record == nullptr || !record->last_ticket.starts_with(kConnectionStringPrefix)) return std::nullopt;
    auto ticket = wan::QuorviTicket::decode(record->last_ticket);
    if (!ticket) return std::nullopt;
    return std::move(*ticket);
}

std::string live_peer_endpoint_id(const session::PeerSession& session) {
    const auto& id = session.backend().remote_endpoint_id();
    return id ? identity::public_key_text(*id) : std::string();
}

boost::asio::awaitable<void> run_live_diagnosis(std::shared_ptr<session::PeerSession> session,
                                                std::shared_ptr<SharedP2pState> shared_p2p, DiagDelivery delivery,
                                                std::optional<wan::QuorviTicket> stored_ticket) {
    // Arguments and awaitable are named: GCC 12 may destroy the temporaries of a co_await's
    // expression twice.
    auto emitter = delivery.emitter();
    auto known = known_nat_label(*shared_p2p);
    // The session pointer moves into the measurement, so it must not be used here afterwards.
    auto measuring = session::measure_link_with_nat_label(std::move(session), std::string(), std::string(), 0, true,
                                                          false, std::move(emitter), std::move(known));
    auto measured = co_await std::move(measuring);
    // The ticket's facts and the measured NAT label go into the report before delivery, as the
    // report is handed over only once.
    enrich_diag_report(measured.report, measured.nat_label, stored_ticket);
    delivery.report(measured.report);
}

}  // namespace quorvi::ffi
