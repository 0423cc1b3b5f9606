/*
 * Loads recorded packets by walking fixed 14-byte headers, each of which gives the length of the
 * unit behind it.
 */
#include "tests/app/support/VideoPacketFile.hpp"

#include <array>
#include <fstream>

namespace quorvi::app::testing {

namespace {

// The first byte becomes the most significant: 0x01 0x02 gives 1, then (1 << 8) | 2 = 258. More
// than 4 bytes would push the first ones out.
std::uint32_t bigEndian(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

std::vector<EncodedVideoPacket> readVideoPacketFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<EncodedVideoPacket> packets;
    std::array<std::uint8_t, 14> header{};
    while (in.read(reinterpret_cast<char*>(header.data()), header.size())) {
        const std::uint32_t length = bigEndian(&header[10], 4);
        // Checked before the resize, so that a corrupt length cannot ask for up to 4 GiB.
        if (length > kMaxVideoPacketFileUnit) break;
        EncodedVideoPacket packet;
        packet.windowID = bigEndian(&header[0], 4);
        packet.codec = header[4];
        packet.flags = header[5];
        packet.width = static_cast<std::uint16_t>(bigEndian(&header[6], 2));
        packet.height = static_cast<std::uint16_t>(bigEndian(&header[8], 2));
        packet.data.resize(length);
        if (!in.read(reinterpret_cast<char*>(packet.data.data()), length)) break;
        packets.push_back(std::move(packet));
    }
    return packets;
}

}  // namespace quorvi::app::testing
