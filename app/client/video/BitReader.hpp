// Reads the bits of a NAL unit's payload (emulation-prevention bytes removed), most significant
// bit first, with Exp-Golomb codes. Reading past the end sets `failed` and yields zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvi::app::video {

// The payload of a NAL unit without its first `headerBytes` and without emulation-prevention bytes.
std::vector<std::uint8_t> unescapeRbsp(std::span<const std::uint8_t> nal, std::size_t headerBytes);

class BitReader {
public:
    // `nal` is a whole NAL unit; the first `headerBytes` are skipped.
    BitReader(std::span<const std::uint8_t> nal, std::size_t headerBytes);

    std::uint32_t bits(int count);
    bool flag() { return bits(1) != 0; }
    void skip(std::size_t count);
    // ue(v): unsigned Exp-Golomb, at most 32 bits of value.
    std::uint32_t ue();
    // se(v): signed Exp-Golomb.
    std::int32_t se();
    bool failed() const { return failed_; }

private:
    std::vector<std::uint8_t> rbsp_;
    std::size_t bitPos_ = 0;
    bool failed_ = false;
};

}  // namespace quorvi::app::video
