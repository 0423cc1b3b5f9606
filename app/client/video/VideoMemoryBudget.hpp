// One budget for the decoded pictures of every window of a process: each window reserves what its
// stream's description holds (decodedPictureBytes) before it decodes, and gives it back when its
// description changes or the window goes. A reservation past the limit is refused, so a host that
// opens many windows of large pictures cannot take the client's memory. Two smaller budgets hold
// the encoded packets, all windows together: those waiting for the windows' render queues, and
// those the windows keep since their last keyframe for a late start.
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
    // Encoded packets kept since each window's last keyframe (24 at most a window): a few MiB a
    // window in a real session, where a host could otherwise make each keep 24 packets of 16 MiB.
    static constexpr std::uint64_t processCachedPacketLimitBytes = std::uint64_t{64} << 20;

    explicit VideoMemoryBudget(std::uint64_t limitBytes = processLimitBytes,
                               std::uint64_t queuedPacketLimitBytes = processQueuedPacketLimitBytes,
                               std::uint64_t cachedPacketLimitBytes = processCachedPacketLimitBytes)
        : limit_(limitBytes), queuedPackets_(queuedPacketLimitBytes), cachedPackets_(cachedPacketLimitBytes) {}
    VideoMemoryBudget(const VideoMemoryBudget&) = delete;
    VideoMemoryBudget& operator=(const VideoMemoryBudget&) = delete;

    // Bytes of encoded packets, counted without a lock: every packet of every window passes here.
    class PacketBytes {
    public:
        explicit PacketBytes(std::uint64_t limitBytes) : limit_(limitBytes) {}
        // False, and nothing taken, when `bytes` do not fit beside what is taken. What is taken is
        // given back once the packet left the queue or the cache (or was dropped).
        bool take(std::size_t bytes);
        void giveBack(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }
        std::uint64_t usedBytes() const { return used_.load(std::memory_order_relaxed); }
        std::uint64_t limitBytes() const { return limit_; }

    private:
        const std::uint64_t limit_;
        std::atomic<std::uint64_t> used_{0};
    };
    PacketBytes& queuedPackets() { return queuedPackets_; }
    PacketBytes& cachedPackets() { return cachedPackets_; }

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

    // Where the windows' warnings go (refused descriptions); standard error when unset. Called on
    // the renderers' queues.
    void setOnWarning(std::function<void(const std::string&)> fn);
    void warn(const std::string& text);

private:
    void release(std::uint64_t bytes);

    const std::uint64_t limit_;
    PacketBytes queuedPackets_;
    PacketBytes cachedPackets_;
    mutable std::mutex mutex_;
    std::uint64_t reserved_ = 0;
    std::function<void(const std::string&)> onWarning_;
};

}  // namespace quorvi::app::video
