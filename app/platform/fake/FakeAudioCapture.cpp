/*
 * Stands in for a sound server: requests are logged as text in calls_, and their completions go
 * through `complete`, which posts them to the handler queue or parks them in held_ until
 * `release`. The test's setters change the state from which listInputs and openTap work out their
 * answers. setHandlers has to come before any completion or delivery, since both go out through
 * post_. One mutex guards all of it and is let go before anything is posted.
 */
#include "app/platform/fake/FakeAudioCapture.hpp"

#include <chrono>

namespace quorvi::app::platform {

namespace {

// {3, 4} gives "3,4"; an empty list gives an empty string, so the call is logged as "move()".
std::string joined(const std::vector<std::uint32_t>& values) {
    std::string out;
    for (auto v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}

}  // namespace

void FakeAudioCapture::setHandlers(PostToQueue post, std::function<void(RecordedAudio)> onAudio,
                                   std::function<void()> onInputsChanged) {
    std::lock_guard lock(mutex_);
    post_ = std::move(post);
    onAudio_ = std::move(onAudio);
    onInputsChanged_ = std::move(onInputsChanged);
}

// Takes mutex_ itself, so callers must not hold it; the notify lets waitFor test its condition
// again.
void FakeAudioCapture::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
}

void FakeAudioCapture::complete(std::function<void()> fn) {
    std::unique_lock lock(mutex_);
    if (hold_) {
        held_.push_back(std::move(fn));
        return;
    }
    // The queue is copied and the lock dropped first, because a queue that ran `fn` at once could
    // call back into this object and block on mutex_.
    auto post = post_;
    lock.unlock();
    post(std::move(fn));
}

void FakeAudioCapture::listInputs(std::function<void(std::optional<std::vector<PlaybackInput>>)> done) {
    record("list");
    std::optional<std::vector<PlaybackInput>> answer;
    {
        std::lock_guard lock(mutex_);
        // The answer is fixed when asked: a later setInputs or loseServer does not alter a held
        // completion. Absent means a lost server, an empty list one without streams.
        if (!lost_) answer = inputs_;
    }
    complete([done = std::move(done), answer = std::move(answer)] { done(answer); });
}

void FakeAudioCapture::openTap(bool hearOnHost, std::function<void(bool)> done) {
    record(std::string("openTap(hear=") + (hearOnHost ? "1" : "0") + ")");
    bool loaded = false;
    {
        std::lock_guard lock(mutex_);
        loaded = !refuseTap_ && !lost_;
    }
    complete([done = std::move(done), loaded] { done(loaded); });
}

void FakeAudioCapture::moveIntoTap(std::vector<std::uint32_t> inputs, std::function<void()> done) {
    record("move(" + joined(inputs) + ")");
    complete(std::move(done));
}

void FakeAudioCapture::recordDefaultMonitor(std::function<void(bool)> done) {
    record("monitor");
    complete([done = std::move(done)] { done(true); });
}

void FakeAudioCapture::recordInputs(std::vector<std::uint32_t> inputs, std::function<void()> done) {
    record("record(" + joined(inputs) + ")");
    complete(std::move(done));
}

void FakeAudioCapture::close() { record("close"); }

void FakeAudioCapture::setInputs(std::vector<PlaybackInput> inputs, bool announce) {
    std::function<void()> onChanged;
    PostToQueue post;
    {
        std::lock_guard lock(mutex_);
        inputs_ = std::move(inputs);
        onChanged = onInputsChanged_;
        post = post_;
    }
    // Posted after inputs_ is replaced, so a listInputs made from the handler sees the new
    // streams.
    if (announce && post) post(onChanged);
}

void FakeAudioCapture::refuseTap(bool refuse) {
    std::lock_guard lock(mutex_);
    refuseTap_ = refuse;
}

void FakeAudioCapture::loseServer(bool lost) {
    std::lock_guard lock(mutex_);
    lost_ = lost;
}

// Turning this off does not send what is already held; only `release` does, and that in turn
// leaves hold_ as it is.
void FakeAudioCapture::holdCompletions(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
}

void FakeAudioCapture::release() {
    std::deque<std::function<void()>> held;
    PostToQueue post;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
        post = post_;
    }
    for (auto& fn : held) post(std::move(fn));
}

void FakeAudioCapture::deliver(RecordedAudio audio) {
    std::function<void(RecordedAudio)> onAudio;
    PostToQueue post;
    {
        std::lock_guard lock(mutex_);
        onAudio = onAudio_;
        post = post_;
    }
    // `mutable` lets the captured audio be moved into the handler instead of copied.
    post([onAudio, audio = std::move(audio)]() mutable { onAudio(std::move(audio)); });
}

std::vector<std::string> FakeAudioCapture::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// `done` runs with mutex_ held, so it must look at its argument and not call calls(), which would
// lock again.
bool FakeAudioCapture::waitFor(const std::function<bool(const std::vector<std::string>&)>& done, int seconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return done(calls_); });
}

}  // namespace quorvi::app::platform
