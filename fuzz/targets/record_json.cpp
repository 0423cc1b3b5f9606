// Fuzz target of the strict readers of the application list and window topology JSON: any text
// is either refused or read into records that write back to a text that reads to the same records.

#include "core/protocol/AppSummaryJson.hpp"
#include "core/protocol/WindowSummaryJson.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace quorvi::protocol;

void check(bool ok) {
    if (!ok) std::abort();
}

bool all_finite(const WindowSummaryJson& w) {
    return std::isfinite(w.rel_x) && std::isfinite(w.rel_y) && std::isfinite(w.width) &&
           std::isfinite(w.height);
}

bool same_float(float a, float b) { return a == b && std::signbit(a) == std::signbit(b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto apps = parse_app_summaries(text)) {
        check(parse_app_summaries(app_summaries_to_json(*apps)) == apps);
        check(app_summaries_of(list_apps_response_of(*apps)) == *apps);
    }
    if (const auto windows = parse_window_summaries(text)) {
        bool finite = true;
        for (const auto& w : *windows) finite = finite && all_finite(w);
        // JSON has no infinities: a number beyond single precision reads as one and writes as null.
        if (finite) {
            const auto again = parse_window_summaries(window_summaries_to_json(*windows));
            check(again.has_value() && again->size() == windows->size());
            for (std::size_t i = 0; i < windows->size(); ++i) {
                const auto& a = (*windows)[i];
                const auto& b = (*again)[i];
                // Floats compare with their sign, so that -0 and 0 differ.
                check(a.window_id == b.window_id && a.parent_window_id == b.parent_window_id &&
                      a.kind == b.kind && same_float(a.rel_x, b.rel_x) && same_float(a.rel_y, b.rel_y) &&
                      same_float(a.width, b.width) && same_float(a.height, b.height) &&
                      a.title == b.title && a.icon_png_b64 == b.icon_png_b64);
            }
        }
        check(window_summaries_of(window_topology_of(*windows)) == *windows);
    }
    return 0;
}
