// MainTask: a fire-and-forget C++ coroutine that runs on the main thread. It starts at once (on
// the caller's thread, which must be the main thread) and resumes through its context's executor.
// At every resume it first checks its cancel token and its owner: when either is gone the task
// stops there (its frame is destroyed, its locals' destructors run) without running further.
//
// The context is taken from the coroutine's parameters: declare a `TaskContext` parameter.
//
//     MainTask refresh(TaskContext ctx, Timers& timers, SerialQueue& io) {
//         co_await sleepFor(timers, std::chrono::seconds(2));
//         auto text = co_await onQueue(io, [] { return readFile(); });
//         ...
//     }
#pragma once

#include "app/support/CancelToken.hpp"
#include "app/support/Executor.hpp"
#include "app/support/SerialQueue.hpp"
#include "app/support/Timers.hpp"

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace quorvi::app {

struct TaskContext {
    // The main thread's executor, where the task resumes after work on another thread.
    Executor* executor = nullptr;
    CancelToken token;
    // Whether the task's owner still exists; empty when the task has no owner.
    std::function<bool()> ownerAlive;

    bool stopped() const { return token.cancelled() || (ownerAlive && !ownerAlive()); }
};

class MainTask {
public:
    struct promise_type {
        template <typename... Args>
        explicit promise_type(Args&... args) {
            (take(args), ...);
        }
        MainTask get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        // A task ends at an exception that leaves it; the exception is reported on stderr.
        void unhandled_exception() noexcept;

        TaskContext context;

    private:
        void take(const TaskContext& c) { context = c; }
        template <typename T>
        void take(const T&) {}
    };
};

using MainTaskHandle = std::coroutine_handle<MainTask::promise_type>;

namespace detail {

// Shared by the callbacks that may resume one suspension of a task. The first call resumes the
// task (or stops it when its token or owner is gone); when every callback is dropped without
// being called, the task is stopped, so no frame is left behind.
class TaskResumer {
public:
    explicit TaskResumer(MainTaskHandle handle) : handle_(handle) {}
    TaskResumer(const TaskResumer&) = delete;
    TaskResumer& operator=(const TaskResumer&) = delete;
    ~TaskResumer() {
        if (!used_) {
            handle_.destroy();
        }
    }
    void resume() {
        if (used_) {
            return;
        }
        used_ = true;
        if (handle_.promise().context.stopped()) {
            handle_.destroy();
        } else {
            handle_.resume();
        }
    }

private:
    MainTaskHandle handle_;
    bool used_ = false;
};

}  // namespace detail

// co_await sleepFor(timers, d): resumes after `d` on the timers' clock and thread.
class SleepAwaiter {
public:
    SleepAwaiter(Timers& timers, Duration delay) : timers_(timers), delay_(delay) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(MainTaskHandle handle) {
        auto resumer = std::make_shared<detail::TaskResumer>(handle);
        timer_ = timers_.after(delay_, [resumer] { resumer->resume(); });
    }
    void await_resume() const noexcept {}

private:
    Timers& timers_;
    Duration delay_;
    TimerHandle timer_;
};

inline SleepAwaiter sleepFor(Timers& timers, Duration delay) { return {timers, delay}; }

// co_await onQueue(queue, fn): runs `fn` on the serial queue, then resumes on the task's executor
// with fn's result (on the queue's thread when the task has no executor).
template <typename Fn>
class QueueAwaiter {
public:
    using Result = std::invoke_result_t<Fn&>;

    QueueAwaiter(SerialQueue& queue, Fn fn) : queue_(queue), fn_(std::move(fn)) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(MainTaskHandle handle) {
        auto resumer = std::make_shared<detail::TaskResumer>(handle);
        Executor* executor = handle.promise().context.executor;
        // The frame (and this awaiter in it) lives until the resumer is used or dropped, which
        // happens only after the queued work ran.
        queue_.async([this, resumer, executor] {
            if constexpr (std::is_void_v<Result>) {
                fn_();
            } else {
                result_.emplace(fn_());
            }
            if (executor != nullptr) {
                executor->post([resumer] { resumer->resume(); });
            } else {
                resumer->resume();
            }
        });
    }
    Result await_resume() {
        if constexpr (!std::is_void_v<Result>) {
            return std::move(*result_);
        }
    }

private:
    struct Nothing {};
    SerialQueue& queue_;
    Fn fn_;
    std::optional<std::conditional_t<std::is_void_v<Result>, Nothing, Result>> result_;
};

template <typename Fn>
QueueAwaiter<Fn> onQueue(SerialQueue& queue, Fn fn) {
    return {queue, std::move(fn)};
}

}  // namespace quorvi::app
