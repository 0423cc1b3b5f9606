/*
 * Copies or builds each text before handing it to a C callback, and drops it when that preparation
 * fails.
 */
#include "core/ffi/TextCallback.hpp"

#include <string>

namespace quorvi::ffi {

namespace {

void call_with(TextCallback callback, void* context, const std::string& text) {
    if (text.find('\0') != std::string::npos) return;
    callback(context, text.c_str());
}

}  // namespace

void emit_status(TextCallback callback, void* context, std::string_view text) noexcept {
    if (callback == nullptr) return;
    std::string copy;
    // The allocation may throw, and an exception leaving a noexcept function would end the
    // process. The callback itself runs outside this guard.
    try {
        copy.assign(text);
    } catch (...) {
        return;
    }
    call_with(callback, context, copy);
}

void emit_control_json(TextCallback callback, void* context, const ControlEventJson& event) noexcept {
    if (callback == nullptr) return;
    std::string json;
    try {
        json = control_event_json(event);
    } catch (...) {
        return;
    }
    call_with(callback, context, json);
}

}  // namespace quorvi::ffi
