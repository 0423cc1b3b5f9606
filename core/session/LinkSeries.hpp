#pragma once

// The link measurement series of a diagnosis: path, latency, bandwidth and summary stages over a
// session's probes and transport statistics, ending in a report.

#include "core/diagnosis/DiagStage.hpp"
#include "core/diagnosis/LinkDiagReport.hpp"
#include "core/diagnosis/LinkSummary.hpp"
#include "core/session/DiagnosedLink.hpp"
#include "core/session/HostDiagSnapshot.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quorvi::session {

struct LinkSeriesInputs {
    std::string host_name;  // what the caller already knows of the host; empty when nothing
    std::string host_os;
    std::uint32_t handshake_ms = 0;  // copied into the report
    bool is_live = false;            // the user's own session, not one opened for the diagnosis
    bool same_lan_hint = false;      // the caller believes the host shares this machine's subnet
};

// Fills the report's five local-environment fields (IPv6, tunnel, proxy of this machine).
using LocalEnvReader = std::function<void(diagnosis::LinkDiagReport&)>;

// What the stages measured, before it becomes report figures.
struct SeriesTally {
    std::vector<double> rtt_samples_ms;  // in the order taken
    std::uint32_t probes_sent = 1;
    std::uint32_t probes_lost = 0;
    bool probe_supported = false;        // the host answered the first probe
    diagnosis::PacketCounters before;    // the transport's counters after the latency stage
    double best_rate_mbps = 0;
};

// Runs the stages strictly one after another and never fails; the report's `ok` is always true.
//  - Path (only for a fresh session on a peer-to-peer connection, and only while its link is
//    relayed): up to 5 looks 150 ms apart for the link to go direct.
//  - Latency: a first 64-byte probe (950 ms); when answered, the host's facts from it and 9 more
//    probes 50 ms apart (900 ms each); else 6 readings of the connection's RTT 75 ms apart.
//  - Bandwidth (only when the host answered probes): 2 × 128 KiB, then maybe a second burst.
//  - Summary: round-trip figures, loss, and the final transport details.
// `default_host` is the start of the host facts (HostDiagSnapshot::make_default in use), its
// name and OS replaced by the inputs'. `progress` hears each stage as it begins.
boost::asio::awaitable<diagnosis::LinkDiagReport> run_link_series(std::shared_ptr<DiagnosedLink> link,
                                                                  LinkSeriesInputs inputs,
                                                                  HostDiagSnapshot default_host,
                                                                  diagnosis::ProgressEmitter progress,
                                                                  LocalEnvReader local_env);

// Takes the host's facts from its first probe answer: name, OS and NAT type only when given, a
// target frame rate of 0 as 45, everything else as answered.
void adopt_host_facts(HostDiagSnapshot& host, const protocol::DiagProbeResponse& answer);

// "lan", "wan_direct" or "wan_relay".
std::string_view link_mode_word(transport::LinkMode mode) noexcept;

// The report from the stages' tally, the transport details read in the summary, and the host
// facts; the local-environment fields are left empty and `local_nat_type` is "unknown".
diagnosis::LinkDiagReport assemble_report(const SeriesTally& tally, const transport::TransportDetails& after,
                                          const HostDiagSnapshot& host, const LinkSeriesInputs& inputs);

}  // namespace quorvi::session
