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

// GCC 12 destroys some temporaries of a co_await expression twice (the awaiter of
// `co_await Awaiter{...}`, a lambda passed to the function that makes the awaiter). So the
// awaiters below are trivially destructible, what a suspension needs lives on the heap owned by
// the callback that resumes it, and the work given to onQueue must be trivially destructible too:
// it captures by reference (the task's frame outlives the work: the task cannot end before the
// work has run).

// co_await sleepFor(timers, d): resumes after `d` on the timers' clock and thread.
class SleepAwaiter {
public:
    SleepAwaiter(Timers& timers, Duration delay) : timers_(&timers), delay_(delay) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(MainTaskHandle handle) {
        auto resumer = std::make_shared<detail::TaskResumer>(handle);
        // Nothing cancels a sleep: a stopped task's frame goes only through its resumer.
        timers_->after(delay_, [resumer] { resumer->resume(); }).detach();
    }
    void await_resume() const noexcept {}

private:
    Timers* timers_;
    Duration delay_;
};
static_assert(std::is_trivially_destructible_v<SleepAwaiter>);

inline SleepAwaiter sleepFor(Timers& timers, Duration delay) { return {timers, delay}; }

namespace detail {

// The work of one onQueue suspension and its result.
template <typename Fn>
struct QueueOperation {
    using Result = std::invoke_result_t<Fn&>;
    struct Nothing {};
    explicit QueueOperation(Fn f) : fn(std::move(f)) {}
    Fn fn;
    std::optional<std::conditional_t<std::is_void_v<Result>, Nothing, Result>> result;
};

}  // namespace detail

// co_await onQueue(queue, fn): runs `fn` on the serial queue, then resumes on the task's executor
// with fn's result (on the queue's thread when the task has no executor). `fn` captures by
// reference (see above).
template <typename Fn>
class QueueAwaiter {
public:
    using Operation = detail::QueueOperation<Fn>;
    using Result = typename Operation::Result;

    // Takes ownership of `operation` when awaited.
    QueueAwaiter(SerialQueue& queue, Operation* operation) : queue_(&queue), operation_(operation) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(MainTaskHandle handle) {
        auto resumer = std::make_shared<detail::TaskResumer>(handle);
        std::shared_ptr<Operation> operation(operation_);
        Executor* executor = handle.promise().context.executor;
        // The operation lives until the callback that resumes the task is done: await_resume
        // reads the result during that call.
        queue_->async([operation = std::move(operation), resumer = std::move(resumer), executor]() mutable {
            if constexpr (std::is_void_v<Result>) {
                operation->fn();
                operation->result.emplace();
            } else {
                operation->result.emplace(operation->fn());
            }
            if (executor != nullptr) {
                executor->post([operation = std::move(operation), resumer = std::move(resumer)] { resumer->resume(); });
            } else {
                resumer->resume();
            }
        });
    }
    Result await_resume() {
        if constexpr (!std::is_void_v<Result>) {
            return std::move(*operation_->result);
        }
    }

private:
    SerialQueue* queue_;
    Operation* operation_;
};

template <typename Fn>
QueueAwaiter<Fn> onQueue(SerialQueue& queue, Fn fn) {
    static_assert(std::is_trivially_destructible_v<Fn>,
                  "onQueue work must be trivially destructible: capture the task's locals by reference");
    static_assert(std::is_trivially_destructible_v<QueueAwaiter<Fn>>);
    return {queue, new detail::QueueOperation<Fn>(std::move(fn))};
}

}  // namespace quorvi::app
