// One budget for the decoded pictures of every window of a process: each window reserves what its
// stream's description holds (decodedPictureBytes) before it decodes, and gives it back when its
// description changes or the window goes. A reservation past the limit is refused, so a host that
// opens many windows of large pictures cannot take the client's memory.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace quorvi::app::video {

class VideoMemoryBudget {
public:
    static constexpr std::uint64_t processLimitBytes = std::uint64_t{256} << 20;

    explicit VideoMemoryBudget(std::uint64_t limitBytes = processLimitBytes) : limit_(limitBytes) {}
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

    // Where the windows' warnings go (refused descriptions); standard error when unset. Called on
    // the renderers' queues.
    void setOnWarning(std::function<void(const std::string&)> fn);
    void warn(const std::string& text);

private:
    void release(std::uint64_t bytes);

    const std::uint64_t limit_;
    mutable std::mutex mutex_;
    std::uint64_t reserved_ = 0;
    std::function<void(const std::string&)> onWarning_;
};

}  // namespace quorvi::app::video
