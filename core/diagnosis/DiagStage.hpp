#pragma once

// The stages of a link measurement series, in the order they run, and the progress emitter that
// announces each one.

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

namespace quorvi::diagnosis {

enum class DiagStage : std::uint8_t {
    Path,       // a fresh peer-to-peer link gets time to leave its relay
    Latency,    // round trips of small probes
    Bandwidth,  // bursts of large probes, only when the host answers probes
    Summary,    // the report is assembled
};

inline constexpr std::array kDiagStages{DiagStage::Path, DiagStage::Latency, DiagStage::Bandwidth,
                                        DiagStage::Summary};

// The progress text of a stage: "stage:path", "stage:latency", "stage:bandwidth", "stage:summary".
std::string_view stage_text(DiagStage stage) noexcept;

// Receives each stage's text as the stage begins: in stage order, each at most once ("stage:path"
// and "stage:bandwidth" may be missing). Called from the series' task, between its waits.
using ProgressEmitter = std::function<void(std::string_view stage_text)>;

}  // namespace quorvi::diagnosis
