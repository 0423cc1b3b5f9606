// A sound server's capture side as a test scripts it: its playback streams, a refused tap, a lost
// server, completions held back until released; every call recorded. Thread-safe.
#pragma once

#include "app/platform/AudioCapture.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace quorvi::app::platform {

class FakeAudioCapture final : public AudioCapture {
public:
    void setHandlers(PostToQueue post, std::function<void(RecordedAudio)> onAudio,
                     std::function<void()> onInputsChanged) override;
    void listInputs(std::function<void(std::optional<std::vector<PlaybackInput>>)> done) override;
    void openTap(bool hearOnHost, std::function<void(bool)> done) override;
    void moveIntoTap(std::vector<std::uint32_t> inputs, std::function<void()> done) override;
    void recordDefaultMonitor(std::function<void(bool)> done) override;
    void recordInputs(std::vector<std::uint32_t> inputs, std::function<void()> done) override;
    void close() override;

    // The server's streams; with `announce` the change is reported.
    void setInputs(std::vector<PlaybackInput> inputs, bool announce);
    void refuseTap(bool refuse);
    void loseServer(bool lost);
    // Completions wait until `release` while held.
    void holdCompletions(bool hold);
    void release();
    // Recorded audio, delivered as the server would.
    void deliver(RecordedAudio audio);

    // The calls so far, one line each ("list", "openTap(hear=1)", "move(3,4)", "monitor",
    // "record(3)", "close").
    std::vector<std::string> calls() const;
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done, int seconds = 20);

private:
    void complete(std::function<void()> fn);
    void record(std::string call);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    PostToQueue post_;
    std::function<void(RecordedAudio)> onAudio_;
    std::function<void()> onInputsChanged_;
    std::vector<PlaybackInput> inputs_;
    std::vector<std::string> calls_;
    std::deque<std::function<void()>> held_;
    bool refuseTap_ = false;
    bool lost_ = false;
    bool hold_ = false;
};

}  // namespace quorvi::app::platform
