#pragma once

// Delivery of texts to the application's callbacks that take (context, NUL-terminated UTF-8 text):
// the status, control, probe-result and diagnosis callbacks.

#include "core/ffi/ControlEventJson.hpp"

#include <string_view>

namespace quorvi::ffi {

using TextCallback = void (*)(void* context, const char* text);

// Calls `callback` with a NUL-terminated copy of `text`, valid during the call. Nothing happens
// when the callback is null, the text holds a NUL byte (the application would see it cut short) or
// no memory is left for the copy.
void emit_status(TextCallback callback, void* context, std::string_view text) noexcept;

// Calls `callback` with the event's JSON text, as `emit_status` does; an event that cannot be
// written is dropped.
void emit_control_json(TextCallback callback, void* context, const ControlEventJson& event) noexcept;

}  // namespace quorvi::ffi
