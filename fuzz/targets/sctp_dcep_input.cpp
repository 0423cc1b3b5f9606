// Fuzz target of SCTP input and the data-channel messages on it: each input is one SCTP packet
// arriving on an association set up in-process (two usrsctp associations joined in memory). The
// harness writes the live verification tag into the packet and, when its first chunk is DATA,
// the next expected TSN, so that mutations reach the chunk and message handling; usrsctp's
// checksum is switched off for the same reason. Whatever arrives, gathering stays within the
// message cap and every DATA_CHANNEL_OPEN read encodes back to itself.

#include "core/webrtc/DcepMessage.hpp"
#include "core/webrtc/SctpAssociation.hpp"

#include <usrsctp.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace quorvi::webrtc;

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr std::size_t kMaxMessage = 65536;

struct Pair {
    std::unique_ptr<SctpAssociation> a;
    std::unique_ptr<SctpAssociation> b;
    std::vector<std::uint8_t> to_a_template;  // B's last packet to A: A's verification tag
    std::uint32_t next_tsn_to_a = 0;
};

// Shuttles packets both ways until both are quiet; returns B's last packet to A.
void shuttle(Pair& p, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        bool moved = false;
        while (auto packet = p.a->poll_packet()) {
            p.b->handle_packet(*packet);
            moved = true;
        }
        while (auto packet = p.b->poll_packet()) {
            p.to_a_template = *packet;
            p.a->handle_packet(*packet);
            moved = true;
        }
        if (!moved) return;
    }
}

std::uint32_t be32(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

Pair make_pair() {
    Pair p;
    p.a = SctpAssociation::create(5000, 5000, kMaxMessage).value();
    p.b = SctpAssociation::create(5000, 5000, kMaxMessage).value();
    (void)p.a->connect();
    (void)p.b->connect();
    shuttle(p, 50);
    // One message from B fixes the TSN the next DATA chunk to A must carry.
    const std::uint8_t open[] = {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 'x'};
    p.b->send(1, kPpidDcep, open, {});
    if (auto packet = p.b->poll_packet(); packet && packet->size() >= 20 && (*packet)[12] == 0) {
        p.next_tsn_to_a = be32(packet->data() + 16) + 1;
        p.to_a_template = *packet;
        p.a->handle_packet(*packet);
    }
    shuttle(p, 20);
    while (p.a->poll_event()) {
    }
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool offloaded = [] {
        usrsctp_enable_crc32c_offload();
        return true;
    }();
    (void)offloaded;
    if (size < 12) return 0;
    auto p = make_pair();
    if (p.to_a_template.size() < 12) return 0;
    std::vector<std::uint8_t> packet(data, data + size);
    std::memcpy(packet.data(), p.to_a_template.data(), 8);  // ports and verification tag
    if (packet.size() >= 20 && packet[12] == 0) {
        const auto tsn = p.next_tsn_to_a;
        packet[16] = static_cast<std::uint8_t>(tsn >> 24);
        packet[17] = static_cast<std::uint8_t>(tsn >> 16);
        packet[18] = static_cast<std::uint8_t>(tsn >> 8);
        packet[19] = static_cast<std::uint8_t>(tsn);
    }
    p.a->handle_packet(packet);
    shuttle(p, 20);
    SctpAssociation::advance_timers(std::chrono::steady_clock::now());
    while (const auto event = p.a->poll_event()) {
        if (const auto* message = std::get_if<SctpMessage>(&*event)) {
            check(message->data.size() <= kMaxMessage);
            if (message->ppid == kPpidDcep) {
                if (const auto open = parse_dcep_open(message->data)) check(encode_dcep_open(*open) == message->data);
            }
        }
    }
    return 0;
}
