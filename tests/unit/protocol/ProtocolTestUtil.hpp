/*
 * Helpers for the protocol tests that turn hex text into bytes, copy shared bytes into a plain
 * vector so they can be compared, and pair a sequence number with a payload.
 */
#pragma once

#include "core/protocol/ControlEnvelope.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::protocol::test {

// "08 01 e2 03" or "0801e203" -> bytes.
inline std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        // A first digit waits in high, where -1 means none is pending; skipped characters leave it
        // waiting, so "0 8" also gives 0x08.
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::vector<std::uint8_t> bytes_of(const SharedBytes& b) { return {b.begin(), b.end()}; }

inline ControlEnvelope envelope(std::uint64_t seq, Payload payload) {
    return ControlEnvelope{seq, std::move(payload)};
}

}  // namespace quorvi::protocol::test
