// The bytes on a dock proxy's connection: frames of one kind byte, a 32-bit little-endian payload
// length and the payload; the layout of a video payload; and the blocking routines that move whole
// byte runs through a socket. Stateless; any thread.
#pragma once

#include "app/bridge/MediaPackets.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvi::app {

// Written on the wire as 1 and 2; other bytes are kinds this side does not know.
enum class DockProxyFrameKind : std::uint8_t {
    video = 1,    // the application to a proxy only
    control = 2,  // one JSON message, either way
};

namespace DockProxyWireCodec {

inline constexpr std::size_t kHeaderBytes = 5;
inline constexpr std::size_t kVideoHeaderBytes = 18;
// The longest payload each end reads; a longer length ends the connection.
inline constexpr std::uint32_t kParentReadLimit = 16u << 20;
inline constexpr std::uint32_t kProxyReadLimit = 32u << 20;

using Bytes = std::vector<std::uint8_t>;

// One frame (header and payload) in one buffer. The payload must be shorter than 4 GiB.
Bytes encodeFrame(DockProxyFrameKind kind, std::span<const std::uint8_t> payload);
// The complete video frame of a packet, built in one buffer with one copy of its data.
Bytes encodeVideo(const EncodedVideoPacket& packet);
// The same into `frame`, whose capacity is reused (its old contents go).
void encodeVideo(const EncodedVideoPacket& packet, Bytes& frame);
// The packet of a video payload; none when it is shorter than its 18-byte header.
std::optional<EncodedVideoPacket> decodeVideo(std::span<const std::uint8_t> payload);

// Writes every byte (send with MSG_NOSIGNAL on a socket, write otherwise); false on a negative
// descriptor or a failure. Empty data is written without a system call.
bool writeAll(int fd, std::span<const std::uint8_t> data);
// Exactly `count` bytes, or none at end of stream or on an error. With a deadline a read that
// would wait past it fails too.
std::optional<Bytes> readExact(int fd, std::size_t count,
                               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// One frame read off a connection.
struct Frame {
    std::uint8_t kind = 0;
    Bytes payload;
};
// The next frame; none at end of stream, on an error, past the deadline or when its length is
// above `limit` (then no payload byte is read).
std::optional<Frame> readFrame(int fd, std::uint32_t limit,
                               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Fills `out` whole; false at end of stream, on an error or past the deadline.
bool readInto(int fd, std::span<std::uint8_t> out,
              std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// A frame as a proxy reads it (its limit, 32 MiB): a video frame of 18 bytes or more comes as its
// packet, read straight into the packet's data; any other frame as its payload.
struct ProxyFrame {
    std::uint8_t kind = 0;
    std::optional<EncodedVideoPacket> video;
    Bytes payload;
};
std::optional<ProxyFrame> readProxyFrame(int fd);

}  // namespace DockProxyWireCodec
}  // namespace quorvi::app
