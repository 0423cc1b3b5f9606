#pragma once

// Every export of the C interface is a boundary no exception crosses: an exception escaping its
// body becomes the export's failure value.

#include <utility>

namespace quorvi::ffi {

template <typename Result, typename Body>
Result guarded(Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

// For exports without a result.
template <typename Body>
void guarded_void(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

}  // namespace quorvi::ffi
