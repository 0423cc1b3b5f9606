#pragma once

// The fixed rounds, sizes and time-outs of a link measurement series.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quorvi::diagnosis {

// Path stage: while a fresh peer-to-peer link is relayed, look again up to 5 times, 150 ms apart.
inline constexpr int kPathChecks = 5;
inline constexpr std::chrono::milliseconds kPathCheckInterval{150};

// Latency stage: a first probe, then 9 more after a 50 ms pause each, all asking 64 echo bytes.
inline constexpr std::uint32_t kLatencyEchoBytes = 64;
inline constexpr std::chrono::milliseconds kFirstProbeTimeout{950};
inline constexpr int kFollowUpProbes = 9;
inline constexpr std::chrono::milliseconds kFollowUpProbeTimeout{900};
inline constexpr std::chrono::milliseconds kFollowUpPause{50};

// Latency stage without probe answers: 6 readings of the connection's own RTT, 75 ms apart.
inline constexpr int kTelemetrySamples = 6;
inline constexpr std::chrono::milliseconds kTelemetrySampleInterval{75};

// Bandwidth stage: every probe of a download burst waits at most 2.4 s for its answer.
inline constexpr std::chrono::milliseconds kBurstProbeTimeout{2400};

// The samples a run reserves room for.
inline constexpr std::size_t kReservedSamples = 12;

}  // namespace quorvi::diagnosis
