/*
 * Turns packets and payloads into length-prefixed frames and moves them through a blocking
 * descriptor. The encoders write a five-byte header and then the body into one buffer, which
 * writeAll can send in as many pieces as the kernel accepts. On the way in, readFrame and
 * readProxyFrame take the header first, check its length against a limit and only then allocate
 * and fill the body, both through readInto. No state is kept between calls, so after a failed read
 * or write the stream may stand in the middle of a frame.
 */
#include "app/proxy/ipc/DockProxyWireCodec.hpp"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvi::app::DockProxyWireCodec {
namespace {

// Lowest byte first, whatever the host's byte order: 1018 (0x3FA) in 4 bytes becomes FA 03 00 00.
// Bits above the given byte count are dropped silently.
void putLE(std::uint8_t* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The widening to 64 bits comes before the shift; a plain byte would be promoted to int, too
// narrow for the shifts of an 8-byte field.
std::uint64_t getLE(const std::uint8_t* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{in[i]} << (8 * i);
    return value;
}

// The length counts the payload alone, without these five bytes.
void putHeader(std::uint8_t* out, DockProxyFrameKind kind, std::size_t length) {
    out[0] = static_cast<std::uint8_t>(kind);
    putLE(out + 1, length, 4);
}

}  // namespace

Bytes encodeFrame(DockProxyFrameKind kind, std::span<const std::uint8_t> payload) {
    Bytes frame;
    frame.reserve(kHeaderBytes + payload.size());
    frame.resize(kHeaderBytes);
    putHeader(frame.data(), kind, payload.size());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

Bytes encodeVideo(const EncodedVideoPacket& packet) {
    Bytes frame;
    encodeVideo(packet, frame);
    return frame;
}

// The length covers the video header plus the bitstream: 1000 data bytes give a length of 1018 and
// a frame of 1023 bytes.
void encodeVideo(const EncodedVideoPacket& packet, Bytes& frame) {
    const std::size_t length = kVideoHeaderBytes + packet.data.size();
    // Sized once; the bitstream is copied in without the buffer being cleared first.
    frame.clear();
    frame.reserve(kHeaderBytes + length);
    // Only the two headers are sized here; the insert below appends the bitstream after them. The
    // reserve above keeps that insert from reallocating.
    frame.resize(kHeaderBytes + kVideoHeaderBytes);
    std::uint8_t* out = frame.data();
    putHeader(out, DockProxyFrameKind::video, length);
    out += kHeaderBytes;
    out[0] = packet.codec;
    out[1] = packet.flags;
    putLE(out + 2, packet.width, 2);
    putLE(out + 4, packet.height, 2);
    putLE(out + 6, packet.windowID, 4);
    putLE(out + 10, packet.timestampUS, 8);
    frame.insert(frame.end(), packet.data.begin(), packet.data.end());
}

namespace {

// Reads the offsets encodeVideo writes, so the two must change together. The caller guarantees 18
// readable bytes, and fills the data itself.
EncodedVideoPacket videoHeader(const std::uint8_t* in) {
    EncodedVideoPacket packet;
    packet.codec = in[0];
    packet.flags = in[1];
    packet.width = static_cast<std::uint16_t>(getLE(in + 2, 2));
    packet.height = static_cast<std::uint16_t>(getLE(in + 4, 2));
    packet.windowID = static_cast<std::uint32_t>(getLE(in + 6, 4));
    packet.timestampUS = getLE(in + 10, 8);
    return packet;
}

}  // namespace

std::optional<EncodedVideoPacket> decodeVideo(std::span<const std::uint8_t> payload) {
    if (payload.size() < kVideoHeaderBytes) return std::nullopt;
    EncodedVideoPacket packet = videoHeader(payload.data());
    // A payload of exactly 18 bytes passes the check and yields a packet with empty data.
    packet.data.assign(payload.begin() + kVideoHeaderBytes, payload.end());
    return packet;
}

// Loops because one call may take only part of the data; `done` marks where the next call resumes.
bool writeAll(int fd, std::span<const std::uint8_t> data) {
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        // The send fails this way on a descriptor that is no socket, such as a pipe. The branches
        // below then judge the result and errno of the write.
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            // No progress and no error; trying again could loop forever.
            return false;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The buffer of a non-blocking descriptor is full. The wait ends when there is room or
            // after 50 ms, and the send is tried again either way, with no limit on the total
            // time.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
        } else {
            return false;
        }
    }
    return true;
}

// The deadline is a point in time, not a timeout per read, so a peer that sends one byte at a time
// cannot extend it. Bytes taken before a failure are gone from the stream.
bool readInto(int fd, std::span<std::uint8_t> out, std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        if (deadline) {
            // Rounded up, so 0.3 ms left waits 1 ms instead of counting as expired. The check
            // below also keeps a negative timeout, which poll takes as endless, from reaching it.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            // Zero means the deadline passed during the wait.
            if (ready <= 0) return false;
        }
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

std::optional<Bytes> readExact(int fd, std::size_t count,
                               std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (fd < 0) return std::nullopt;
    Bytes buffer(count);
    if (!readInto(fd, buffer, deadline)) return std::nullopt;
    return buffer;
}

std::optional<Frame> readFrame(int fd, std::uint32_t limit,
                               std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::uint8_t header[kHeaderBytes];
    if (!readInto(fd, header, deadline)) return std::nullopt;
    const auto length = static_cast<std::uint32_t>(getLE(header + 1, 4));
    // Checked before the buffer is allocated, since the peer chooses this number and could
    // announce nearly 4 GiB.
    if (length > limit) return std::nullopt;
    // The same deadline covers header and payload together.
    auto payload = readExact(fd, length, deadline);
    if (!payload) return std::nullopt;
    return Frame{header[0], std::move(*payload)};
}

std::optional<ProxyFrame> readProxyFrame(int fd) {
    std::uint8_t header[kHeaderBytes];
    if (!readInto(fd, header, std::nullopt)) return std::nullopt;
    const auto length = static_cast<std::uint32_t>(getLE(header + 1, 4));
    if (length > kProxyReadLimit) return std::nullopt;
    ProxyFrame frame;
    frame.kind = header[0];
    // The length test keeps the subtraction below from wrapping around. A shorter video frame
    // falls through and arrives as a plain payload with `video` unset.
    if (frame.kind == static_cast<std::uint8_t>(DockProxyFrameKind::video) && length >= kVideoHeaderBytes) {
        // Straight into the packet: one buffer, no copy after the kernel's.
        std::uint8_t videoHeaderBytes[kVideoHeaderBytes];
        if (!readInto(fd, videoHeaderBytes, std::nullopt)) return std::nullopt;
        EncodedVideoPacket packet = videoHeader(videoHeaderBytes);
        packet.data.resize(length - kVideoHeaderBytes);
        if (!readInto(fd, packet.data, std::nullopt)) return std::nullopt;
        frame.video = std::move(packet);
        return frame;
    }
    auto payload = readExact(fd, length);
    if (!payload) return std::nullopt;
    frame.payload = std::move(*payload);
    return frame;
}

}  // namespace quorvi::app::DockProxyWireCodec
