/*
 * Keeps the count of what one decode may still allocate, set from the input length and drawn down
 * by successful takes; a refused take leaves both counts as they were.
 */
#include "core/protocol/AllocationBudget.hpp"

#include <limits>

namespace quorvi::protocol {

AllocationBudget::AllocationBudget(std::size_t input_len) noexcept {
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    // Dividing first keeps the product from overflowing; 1000 bytes of input give 4000 + 1048576 =
    // 1052576.
    bytes_left_ = input_len > (kMax - kDecodeAllocationSlack) / kDecodeAllocationFactor
                      ? kMax
                      : input_len * kDecodeAllocationFactor + kDecodeAllocationSlack;
}

DecodeResult<> AllocationBudget::take_element(std::size_t size) {
    if (elements_left_ == 0) return decode_error("repeated element limit reached");
    if (auto ok = take_bytes(size); !ok) return ok;
    --elements_left_;
    return {};
}

DecodeResult<> AllocationBudget::take_bytes(std::size_t count) {
    if (count > bytes_left_) return decode_error("allocation limit reached");
    bytes_left_ -= count;
    return {};
}

}  // namespace quorvi::protocol
