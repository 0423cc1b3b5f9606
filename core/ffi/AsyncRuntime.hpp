#pragma once

// The process's one task runtime: every task of every runtime handle runs on it.

namespace boost::asio {
class io_context;
}

namespace quorvi::ffi {

// The shared io_context, run by one worker thread per processor core (at least two). Built on
// the first call and never destroyed, so tasks may outlive every runtime handle. Null when it
// cannot be built (no thread could start); a later call tries again.
boost::asio::io_context* shared_async_runtime() noexcept;

}  // namespace quorvi::ffi
