/*
 * Removes the emulation-prevention bytes once, into a copy of its own, so that bit positions count
 * payload bits only. Signed codes are read through ue, and ue through bits. The failure flag is
 * never cleared, so a caller can read a run of fields and check it once afterwards.
 */
#include "app/client/video/BitReader.hpp"

namespace quorvi::app::video {

std::vector<std::uint8_t> unescapeRbsp(std::span<const std::uint8_t> nal, std::size_t headerBytes) {
    std::vector<std::uint8_t> rbsp;
    if (nal.size() < headerBytes) return rbsp;
    rbsp.reserve(nal.size() - headerBytes);
    int zeros = 0;
    for (std::size_t i = headerBytes; i < nal.size(); ++i) {
        const std::uint8_t byte = nal[i];
        // 00 00 03 01 becomes 00 00 01. The count restarts, so zeros before the removed byte do
        // not count towards the next one.
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        rbsp.push_back(byte);
    }
    return rbsp;
}

BitReader::BitReader(std::span<const std::uint8_t> nal, std::size_t headerBytes) : rbsp_(unescapeRbsp(nal, headerBytes)) {
    failed_ = nal.size() < headerBytes;
}

std::uint32_t BitReader::bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        if (bitPos_ >= rbsp_.size() * 8) {
            failed_ = true;
            return 0;
        }
        const std::uint8_t byte = rbsp_[bitPos_ / 8];
        value = (value << 1) | ((byte >> (7 - bitPos_ % 8)) & 1U);
        ++bitPos_;
    }
    return value;
}

void BitReader::skip(std::size_t count) {
    if (bitPos_ + count > rbsp_.size() * 8) {
        failed_ = true;
        bitPos_ = rbsp_.size() * 8;
        return;
    }
    bitPos_ += count;
}

std::uint32_t BitReader::ue() {
    int leadingZeros = 0;
    // Past the end bits gives 0, which looks like one more leading zero; the flag ends the loop.
    while (!failed_ && bits(1) == 0) {
        if (++leadingZeros > 31) {
            failed_ = true;
        }
    }
    if (failed_) {
        return 0;
    }
    // For 00101 there are two leading zeros and the remaining bits are 01, so the value is 4 - 1 +
    // 1 = 4.
    const std::uint64_t value = (std::uint64_t{1} << leadingZeros) - 1 + bits(leadingZeros);
    if (value > UINT32_MAX) {
        failed_ = true;
        return 0;
    }
    return static_cast<std::uint32_t>(value);
}

std::int32_t BitReader::se() {
    // Codes 1, 2, 3, 4 stand for 1, -1, 2, -2.
    const std::uint32_t code = ue();
    const auto magnitude = static_cast<std::int64_t>((static_cast<std::uint64_t>(code) + 1) / 2);
    return static_cast<std::int32_t>(code % 2 == 1 ? magnitude : -magnitude);
}

}  // namespace quorvi::app::video
