#pragma once

// What arrives on the endpoint's UDP socket is one of three kinds, told apart by its first bytes:
// a STUN message (the magic cookie at bytes 4 to 7, the two top bits of byte 0 clear), a sealed
// control message (its magic prefix, whose first byte has the QUIC fixed bit 0x40 clear, so no
// QUIC packet can carry it), or else QUIC.

#include <cstdint>
#include <span>

namespace quorvi::p2p {

enum class DatagramKind { Stun, Sealed, Quic };

DatagramKind classify_datagram(std::span<const std::uint8_t> datagram) noexcept;

}  // namespace quorvi::p2p
