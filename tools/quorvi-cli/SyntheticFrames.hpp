#pragma once

// Stand-in media for the command-line host: while a client is connected, ten times a second one
// small H.264-shaped frame of each of two windows (1 and 2; a keyframe every tenth) and one PCM
// audio frame go out through quorvi_send_video_frame and quorvi_send_audio_frame, on a thread of
// their own.

#include "core/include/quorvi.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvi::cli {

class SyntheticFrames {
public:
    SyntheticFrames(QuorviRuntime* runtime, const std::atomic<bool>& client_connected);
    ~SyntheticFrames();
    SyntheticFrames(const SyntheticFrames&) = delete;
    SyntheticFrames& operator=(const SyntheticFrames&) = delete;

    // Ends the thread; no frame is sent once this returns.
    void stop();

private:
    void run();

    QuorviRuntime* runtime_;
    const std::atomic<bool>& client_connected_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quorvi::cli
