// A sound server's playback as a test scripts it: streams that record what they are given, buffers
// consumed when the test says, refused opens, a lost server, a moved stream. Thread-safe.
#pragma once

#include "app/platform/AudioPlayback.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace quorvi::app::platform {

class FakeAudioPlayback final : public AudioPlayback {
public:
    struct StreamLog {
        std::uint32_t sampleRate = 0;
        int channels = 0;
        std::vector<std::vector<float>> writes;
        int flushes = 0;
        bool corked = false;
        bool closed = false;
        bool running = true;
        int restarts = 0;
    };

    std::unique_ptr<AudioPlaybackStream> open(std::uint32_t sampleRate, int channels, PostToQueue post,
                                              std::function<void()> onConfigurationChange,
                                              std::string& error) override;

    // Scripts the next opens to fail.
    void refuseOpens(bool refuse);
    // The server goes away: every stream stops running and cannot restart until `serverBack`.
    void loseServer();
    // The server is back: streams restart again; the newest stream is told of the change.
    void serverBack();
    // The newest stream moved to another sink.
    void moveStream();
    // The server read the oldest `count` buffers still queued on the newest stream.
    void consume(int count);

    // Waits (at most `seconds`) until `done` holds over the streams opened so far.
    bool waitFor(const std::function<bool(const std::vector<StreamLog>&)>& done, int seconds = 20);
    std::vector<StreamLog> streams() const;
    // Lock-free: usable inside a waitFor condition.
    int refusedOpens() const { return refused_.load(); }

private:
    class Stream;
    struct Open {
        PostToQueue post;
        std::function<void()> onChange;
        std::deque<std::function<void()>> pending;
    };
    void changed();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<StreamLog> logs_;
    std::vector<std::shared_ptr<Open>> opens_;
    bool refuse_ = false;
    bool serverLost_ = false;
    std::atomic<int> refused_ = 0;
};

}  // namespace quorvi::app::platform
