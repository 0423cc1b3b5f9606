/*
 * Scripts a playback server for tests. `open` adds a log and an Open record at the same index, and
 * the Stream it returns reaches both through that index. Written buffers go into the log while
 * their callbacks wait in `pending` until `consume` posts them; a flush, a close or a lost server
 * drops them uncalled. Everything shares the owner's mutex, and the owner must outlive its
 * streams, which hold a reference to it.
 */
#include "app/platform/fake/FakeAudioPlayback.hpp"

#include <chrono>

namespace quorvi::app::platform {

class FakeAudioPlayback::Stream final : public AudioPlaybackStream {
public:
    // An index stays right when a later `open` makes the vectors reallocate; a reference into
    // logs_ would not.
    Stream(FakeAudioPlayback& owner, std::size_t index) : owner_(owner), index_(index) {}
    ~Stream() override {
        std::lock_guard lock(owner_.mutex_);
        // The log outlives the stream, so a test can still read it; `closed` also keeps serverBack
        // and moveStream from notifying a stream that is gone.
        owner_.logs_[index_].closed = true;
        owner_.opens_[index_]->pending.clear();
        owner_.changed();
    }
    bool isRunning() override {
        std::lock_guard lock(owner_.mutex_);
        return owner_.logs_[index_].running;
    }
    bool restart() override {
        std::lock_guard lock(owner_.mutex_);
        // Counted before the server is checked, so failed attempts show up too.
        ++owner_.logs_[index_].restarts;
        owner_.changed();
        if (owner_.serverLost_) return false;
        owner_.logs_[index_].running = true;
        owner_.changed();
        return true;
    }
    bool isCorked() override {
        std::lock_guard lock(owner_.mutex_);
        return owner_.logs_[index_].corked;
    }
    void setCorked(bool corked) override {
        std::lock_guard lock(owner_.mutex_);
        owner_.logs_[index_].corked = corked;
        owner_.changed();
    }
    void write(std::vector<float> interleaved, std::function<void()> consumed) override {
        std::lock_guard lock(owner_.mutex_);
        owner_.logs_[index_].writes.push_back(std::move(interleaved));
        owner_.opens_[index_]->pending.push_back(std::move(consumed));
        owner_.changed();
    }
    void flush() override {
        std::lock_guard lock(owner_.mutex_);
        ++owner_.logs_[index_].flushes;
        // Only the callbacks go; the flushed buffers stay in `writes`.
        owner_.opens_[index_]->pending.clear();
        owner_.changed();
    }

private:
    FakeAudioPlayback& owner_;
    std::size_t index_;
};

std::unique_ptr<AudioPlaybackStream> FakeAudioPlayback::open(std::uint32_t sampleRate, int channels, PostToQueue post,
                                                             std::function<void()> onConfigurationChange,
                                                             std::string& error) {
    std::lock_guard lock(mutex_);
    if (refuse_ || serverLost_) {
        // Raised under the lock and before the notify, so a waitFor condition reading
        // refusedOpens() is woken with the new count.
        ++refused_;
        error = serverLost_ ? "no server" : "refused";
        changed();
        return nullptr;
    }
    // Both vectors grow under one lock and never shrink, which keeps their indices in step.
    logs_.push_back(StreamLog{.sampleRate = sampleRate, .channels = channels, .writes = {}});
    opens_.push_back(std::make_shared<Open>(Open{std::move(post), std::move(onConfigurationChange), {}}));
    changed();
    return std::make_unique<Stream>(*this, logs_.size() - 1);
}

void FakeAudioPlayback::refuseOpens(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
}

void FakeAudioPlayback::loseServer() {
    std::lock_guard lock(mutex_);
    serverLost_ = true;
    for (auto& log : logs_) log.running = false;
    for (auto& open : opens_) open->pending.clear();
    changed();
}

void FakeAudioPlayback::serverBack() {
    std::shared_ptr<Open> newest;
    {
        std::lock_guard lock(mutex_);
        serverLost_ = false;
        // Only the last opened stream is considered: if it is closed, an older one still open is
        // not told. `running` stays false until the stream's own restart.
        if (!opens_.empty() && !logs_.back().closed) newest = opens_.back();
    }
    // Posted without the lock, as the handler may call restart or `open`, which take it; the
    // shared pointer keeps the record alive meanwhile.
    if (newest) newest->post(newest->onChange);
}

void FakeAudioPlayback::moveStream() {
    std::shared_ptr<Open> newest;
    {
        std::lock_guard lock(mutex_);
        if (!opens_.empty() && !logs_.back().closed) newest = opens_.back();
    }
    if (newest) newest->post(newest->onChange);
}

void FakeAudioPlayback::consume(int count) {
    std::vector<std::function<void()>> done;
    std::shared_ptr<Open> newest;
    {
        std::lock_guard lock(mutex_);
        if (opens_.empty()) return;
        newest = opens_.back();
        // With three callbacks pending, a count of 2 takes the two oldest and a count of 5 takes
        // all three.
        for (int i = 0; i < count && !newest->pending.empty(); ++i) {
            done.push_back(std::move(newest->pending.front()));
            newest->pending.pop_front();
        }
    }
    for (auto& fn : done) newest->post(std::move(fn));
}

// `done` is called with mutex_ held, so it must use the logs it is given; streams() would lock
// again. On timeout the result is the condition's last value.
bool FakeAudioPlayback::waitFor(const std::function<bool(const std::vector<StreamLog>&)>& done, int seconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return done(logs_); });
}

std::vector<FakeAudioPlayback::StreamLog> FakeAudioPlayback::streams() const {
    std::lock_guard lock(mutex_);
    return logs_;
}

// Called with mutex_ held, after the state it announces has been changed.
void FakeAudioPlayback::changed() { changed_.notify_all(); }

}  // namespace quorvi::app::platform
