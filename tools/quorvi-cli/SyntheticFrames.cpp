/*
 * Sends test video and audio to the connected client from a thread that the constructor starts and
 * stop ends. About every 100 ms the thread checks the caller's client_connected flag and, when it
 * is set, sends one frame for each window and one audio block, all with the same timestamp. The
 * runtime and the flag belong to the caller and have to outlive the thread.
 */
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
constexpr std::uint32_t kWindowIds[] = {1, 2};
constexpr std::uint16_t kWidth = 640;
constexpr std::uint16_t kHeight = 360;
constexpr std::uint8_t kPcm = 1;
constexpr std::uint8_t kAudioChannels = 2;
// At this rate 5 ms are 240 samples per channel; times 2 channels and 2 bytes, that makes the 960
// bytes below.
constexpr std::uint32_t kSampleRate = 48000;
// 5 ms of 16-bit stereo PCM.
constexpr std::size_t kAudioBytes = 960;

// An Annex-B start code and NAL header (IDR slice or non-IDR slice), then filler: the frame's
// number plus its window id, so that a receiver can tell the windows' frames apart.
std::vector<std::uint8_t> frame_bytes(bool keyframe, std::uint64_t number, std::uint32_t window_id) {
    std::vector<std::uint8_t> bytes(keyframe ? 4096 : 1024, static_cast<std::uint8_t>(number + window_id));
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
        // Setting the flag under the mutex keeps the wake-up from falling between the thread's
        // test and its sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // After the first join this is false, so the destructor can call stop again.
    if (thread_.joinable()) thread_.join();
}

void SyntheticFrames::run() {
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t number = 0;
    // Held except while waiting, so stop waits for a round of sends to finish.
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kInterval, [this] { return stopping_; })) {
        if (!client_connected_.load()) {
            // Restarts the count so that sending resumes with a keyframe; after that every tenth
            // frame is one (0, 10, 20).
            number = 0;
            continue;
        }
        const bool keyframe = number % 10 == 0;
        const auto timestamp = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
        for (const auto window_id : kWindowIds) {
            const auto bytes = frame_bytes(keyframe, number, window_id);
            (void)quorvi_send_video_frame(runtime_, kH264, keyframe ? kKeyframeFlag : 0, window_id, timestamp, kWidth,
                                          kHeight, bytes.data(), bytes.size());
        }
        const std::vector<std::uint8_t> samples(kAudioBytes, static_cast<std::uint8_t>(number));
        (void)quorvi_send_audio_frame(runtime_, kPcm, 0, kAudioChannels, kSampleRate, timestamp, samples.data(),
                                      samples.size());
        ++number;
    }
}

}  // namespace quorvi::cli
