/*
 * Keeps outgoing packets as ready-made send frames in a queue bounded by bytes. push() extends the
 * last frame or starts another, pop() hands out the oldest, and bytes_ always equals the summed
 * size of the queued frames, headers and prefixes included.
 */
#include "core/p2p/RelayOutbox.hpp"

#include <algorithm>

namespace quorvi::p2p {
namespace {

void append_packet(std::vector<std::uint8_t>& frame, std::span<const std::uint8_t> packet) {
    frame.push_back(static_cast<std::uint8_t>(packet.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(packet.size()));
    frame.insert(frame.end(), packet.begin(), packet.end());
}

// Skips the type byte; push() gives every queued frame a full key, so the read stays in bounds.
bool same_destination(const std::vector<std::uint8_t>& frame, const RelayKey& destination) {
    return std::equal(destination.begin(), destination.end(), frame.begin() + 1);
}

// The range is 36 to 65570 bytes: a frame with a one-byte packet up to one with the longest
// packet. The lower bound also keeps the subtraction in max_packet() from wrapping.
std::size_t clamp_frame(std::size_t max_frame) {
    return std::clamp(max_frame, kRelayPacketsHeaderLen + kRelayPacketPrefixLen + 1,
                      kRelayPacketsHeaderLen + kRelayPacketPrefixLen + kMaxRelayPacketLen);
}

}  // namespace

RelayOutbox::RelayOutbox(std::size_t max_bytes, std::size_t max_frame)
    : max_bytes_(max_bytes), max_frame_(clamp_frame(max_frame)) {}

std::size_t RelayOutbox::set_max_frame(std::size_t max_frame) {
    max_frame_ = clamp_frame(max_frame);
    auto frames = std::move(frames_);
    // push() refills the same queue, so the queue and byte count must start from zero.
    clear();
    std::size_t dropped = 0;
    for (const auto& frame : frames) {
        const auto decoded = decode_relay_frame(frame);
        if (!decoded) continue;  // never: the queue holds only what push() framed
        const auto& packets = std::get<RelayPacketsFrame>(*decoded);
        for (const auto packet : relay_packets(packets)) {
            // Smaller frames need more 33-byte headers, so a packet can also be refused, and
            // counted, because of max_bytes_.
            if (!push(packets.peer, packet)) ++dropped;
        }
    }
    return dropped;
}

std::size_t RelayOutbox::max_packet() const noexcept {
    return max_frame_ - kRelayPacketsHeaderLen - kRelayPacketPrefixLen;
}

bool RelayOutbox::push(const RelayKey& destination, std::span<const std::uint8_t> packet) {
    if (packet.empty() || packet.size() > max_packet()) return false;
    const std::size_t added = kRelayPacketPrefixLen + packet.size();
    if (!frames_.empty()) {
        auto& last = frames_.back();
        if (same_destination(last, destination) && last.size() + added <= max_frame_) {
            // Refuses at once, since a new frame would need 33 bytes more. Only the last frame is
            // ever extended, which keeps packets in order.
            if (bytes_ + added > max_bytes_) return false;
            append_packet(last, packet);
            bytes_ += added;
            return true;
        }
    }
    if (bytes_ + kRelayPacketsHeaderLen + added > max_bytes_) return false;
    std::vector<std::uint8_t> frame;
    frame.reserve(kRelayPacketsHeaderLen + added);
    frame.push_back(static_cast<std::uint8_t>(RelayFrameType::send));
    frame.insert(frame.end(), destination.begin(), destination.end());
    append_packet(frame, packet);
    bytes_ += frame.size();
    frames_.push_back(std::move(frame));
    return true;
}

std::optional<std::vector<std::uint8_t>> RelayOutbox::pop() {
    if (frames_.empty()) return std::nullopt;
    auto frame = std::move(frames_.front());
    frames_.pop_front();
    bytes_ -= frame.size();
    return frame;
}

void RelayOutbox::clear() {
    frames_.clear();
    bytes_ = 0;
}

}  // namespace quorvi::p2p
