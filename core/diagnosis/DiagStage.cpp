/*
 * Maps each stage to a fixed progress text, returned as a view of a string literal, so it never
 * dangles.
 */
#include "core/diagnosis/DiagStage.hpp"

namespace quorvi::diagnosis {

std::string_view stage_text(DiagStage stage) noexcept {
    switch (stage) {
        case DiagStage::Path: return "stage:path";
        case DiagStage::Latency: return "stage:latency";
        case DiagStage::Bandwidth: return "stage:bandwidth";
        case DiagStage::Summary: return "stage:summary";
    }
    // Reached only by a value outside the enumerators, which gets an empty text.
    return {};
}

}  // namespace quorvi::diagnosis
