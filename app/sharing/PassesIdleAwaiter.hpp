// Waiting in a main-thread task for the sharing manager's discovery passes to be over: the one
// running and the one requested meanwhile.
#pragma once

#include "app/support/MainTask.hpp"

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace quorvi::app {

// Resumes a task once no pass runs and none is waiting to.
class PassesIdleAwaiter {
public:
    PassesIdleAwaiter(const bool* running, std::vector<std::function<void()>>* waiters)
        : running_(running), waiters_(waiters) {}
    bool await_ready() const noexcept { return !*running_; }
    void await_suspend(MainTaskHandle handle) {
        auto resumer = std::make_shared<detail::TaskResumer>(handle);
        waiters_->push_back([resumer] { resumer->resume(); });
    }
    void await_resume() const noexcept {}

private:
    const bool* running_;
    std::vector<std::function<void()>>* waiters_;
};
static_assert(std::is_trivially_destructible_v<PassesIdleAwaiter>);

}  // namespace quorvi::app
