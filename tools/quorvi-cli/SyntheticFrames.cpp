#include "tools/quorvi-cli/SyntheticFrames.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace quorvi::cli {

namespace {

constexpr auto kInterval = std::chrono::milliseconds(100);
constexpr std::uint8_t kH264 = 1;
constexpr std::uint8_t kKeyframeFlag = 1;
constexpr std::uint32_t kWindowId = 1;
constexpr std::uint16_t kWidth = 640;
constexpr std::uint16_t kHeight = 360;

// An Annex-B start code and NAL header (IDR slice or non-IDR slice), then filler.
std::vector<std::uint8_t> frame_bytes(bool keyframe, std::uint64_t number) {
    std::vector<std::uint8_t> bytes(keyframe ? 4096 : 1024, static_cast<std::uint8_t>(number));
    const std::array<std::uint8_t, 5> head = {0, 0, 0, 1, static_cast<std::uint8_t>(keyframe ? 0x65 : 0x41)};
    std::copy(head.begin(), head.end(), bytes.begin());
    return bytes;
}

}  // namespace

SyntheticFrames::SyntheticFrames(QuorviRuntime* runtime, const std::atomic<bool>& client_connected)
    : runtime_(runtime), client_connected_(client_connected), thread_([this] { run(); }) {}

SyntheticFrames::~SyntheticFrames() { stop(); }

void SyntheticFrames::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SyntheticFrames::run() {
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t number = 0;
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kInterval, [this] { return stopping_; })) {
        if (!client_connected_.load()) {
            number = 0;
            continue;
        }
        const bool keyframe = number % 10 == 0;
        const auto bytes = frame_bytes(keyframe, number++);
        const auto timestamp = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
        (void)quorvi_send_video_frame(runtime_, kH264, keyframe ? kKeyframeFlag : 0, kWindowId,
                                      static_cast<std::uint64_t>(timestamp), kWidth, kHeight, bytes.data(),
                                      bytes.size());
    }
}

}  // namespace quorvi::cli
