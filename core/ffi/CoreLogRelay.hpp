// Where the core's diagnostic records go when the program reaches the core only through its C
// interface: the "quorvi" logger, which every subsystem's records go to, with one sink that hands
// each record to the receiver the program installed.
#pragma once

#include "core/include/quorvi.h"

#include <cstdint>

namespace quorvi::ffi {

// Installs `callback` (nullptr removes it); the result codes of quorvi_set_log_callback. Any
// thread.
std::int32_t install_log_callback(LogCallback callback, void* context) noexcept;

}  // namespace quorvi::ffi
