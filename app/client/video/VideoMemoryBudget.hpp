// One budget for the decoded pictures of every window of a process: each window reserves what its
// stream's description holds (decodedPictureBytes) before it decodes, and gives it back when its
// description changes or the window goes. A reservation past the limit is refused, so a host that
// opens many windows of large pictures cannot take the client's memory. A second, smaller budget
// holds the encoded packets that wait for the windows' render queues, all windows together.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace quorvi::app::video {

class VideoMemoryBudget {
public:
    static constexpr std::uint64_t processLimitBytes = std::uint64_t{256} << 20;
    // Encoded packets waiting for their render queues. A window's queue takes at most 32 MiB; the
    // windows of a real session queue a few frames each (a 4K keyframe is a few MiB, the frames
    // between a few KiB), so 64 MiB is seconds of video for every window, while a host that floods
    // many windows is held to it instead of 32 MiB for each one.
    static constexpr std::uint64_t processQueuedPacketLimitBytes = std::uint64_t{64} << 20;

    explicit VideoMemoryBudget(std::uint64_t limitBytes = processLimitBytes,
                               std::uint64_t queuedPacketLimitBytes = processQueuedPacketLimitBytes)
        : limit_(limitBytes), queuedPacketLimit_(queuedPacketLimitBytes) {}
    VideoMemoryBudget(const VideoMemoryBudget&) = delete;
    VideoMemoryBudget& operator=(const VideoMemoryBudget&) = delete;

    // The budget the windows of this process share.
    static VideoMemoryBudget& process();

    // Bytes held until it goes (or is moved from).
    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation();
        std::uint64_t bytes() const { return bytes_; }

    private:
        friend class VideoMemoryBudget;
        Reservation(VideoMemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        VideoMemoryBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    // Nothing when `bytes` do not fit beside what is reserved.
    std::optional<Reservation> reserve(std::uint64_t bytes);
    std::uint64_t reservedBytes() const;
    std::uint64_t limitBytes() const { return limit_; }

    // A packet of `bytes` joins a render queue: false, and nothing taken, when it does not fit
    // beside the packets already waiting. Each packet taken is given back once its queue took it
    // out (or dropped it).
    bool takeQueuedPacket(std::size_t bytes);
    void giveBackQueuedPacket(std::size_t bytes) { queuedPackets_.fetch_sub(bytes, std::memory_order_relaxed); }
    std::uint64_t queuedPacketBytes() const { return queuedPackets_.load(std::memory_order_relaxed); }
    std::uint64_t queuedPacketLimitBytes() const { return queuedPacketLimit_; }

    // Where the windows' warnings go (refused descriptions); standard error when unset. Called on
    // the renderers' queues.
    void setOnWarning(std::function<void(const std::string&)> fn);
    void warn(const std::string& text);

private:
    void release(std::uint64_t bytes);

    const std::uint64_t limit_;
    const std::uint64_t queuedPacketLimit_;
    // Counted without the lock: every packet of every window passes here.
    std::atomic<std::uint64_t> queuedPackets_{0};
    mutable std::mutex mutex_;
    std::uint64_t reserved_ = 0;
    std::function<void(const std::string&)> onWarning_;
};

}  // namespace quorvi::app::video
