#pragma once

// A relay key of 32 equal bytes, for tests that only need keys told apart.

#include "core/p2p/RelayFrame.hpp"

#include <cstdint>

namespace quorvi::p2p::test {

inline RelayKey key_of(std::uint8_t fill) {
    RelayKey key;
    key.fill(fill);
    return key;
}

}  // namespace quorvi::p2p::test
