// Cooperative cancellation: a source that cancels, tokens that observe it. Destroying the source
// cancels its tokens.
#pragma once

#include <atomic>
#include <memory>

namespace quorvi::app {

class CancelToken {
public:
    // A token that is never cancelled.
    CancelToken() = default;
    bool cancelled() const { return state_ && state_->load(std::memory_order_acquire); }

private:
    friend class CancelSource;
    explicit CancelToken(std::shared_ptr<std::atomic<bool>> state) : state_(std::move(state)) {}
    std::shared_ptr<std::atomic<bool>> state_;
};

class CancelSource {
public:
    CancelSource() = default;
    CancelSource(const CancelSource&) = delete;
    CancelSource& operator=(const CancelSource&) = delete;
    ~CancelSource() { cancel(); }

    CancelToken token() const { return CancelToken(state_); }
    void cancel() { state_->store(true, std::memory_order_release); }

private:
    std::shared_ptr<std::atomic<bool>> state_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace quorvi::app
