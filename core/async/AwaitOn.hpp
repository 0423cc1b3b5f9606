#pragma once

// Runs a coroutine on a strand and waits for it there, the caller resuming on its own executor;
// the caller's cancellation reaches the coroutine.
//
// (Not co_spawn with use_awaitable: this Asio release forwards the caller's cancellation to the
// strand as a posted call through a raw pointer to a signal kept in the caller's cancellation
// slot. The caller reuses that slot as soon as it resumes, so a cancellation that arrives while
// the coroutine ends runs on freed memory. Here the signal is shared by the forwarding and the
// coroutine's completion, both run on the strand, and a forwarding that comes after the end is
// dropped.)

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::async {

namespace detail {

// The coroutine's cancellation signal and whether it has ended; touched on the strand only.
struct AwaitOnState {
    boost::asio::cancellation_signal signal;
    bool ended = false;
};

}  // namespace detail

// `strand` must be a strand: the forwarding of a cancellation and the end of `task` are ordered
// by it.
template <class T>
    requires(!std::is_void_v<T>)
boost::asio::awaitable<T> await_on(boost::asio::any_io_executor strand, boost::asio::awaitable<T> task) {
    namespace asio = boost::asio;
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, T)>(
        [](auto handler, asio::any_io_executor strand, asio::awaitable<T> task) {
            auto state = std::make_shared<detail::AwaitOnState>();
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
                slot.assign([state, strand](asio::cancellation_type type) {
                    asio::post(strand, [state, type] {
                        if (!state->ended) state->signal.emit(type);
                    });
                });
            }
            auto finished = [state, strand, handler = std::move(handler)](std::exception_ptr error, T value) mutable {
                asio::dispatch(strand, [state, handler = std::move(handler), error, value = std::move(value)]() mutable {
                    state->ended = true;
                    const auto caller = asio::get_associated_executor(handler);
                    asio::post(caller, [handler = std::move(handler), error, value = std::move(value)]() mutable {
                        std::move(handler)(error, std::move(value));
                    });
                });
            };
            asio::co_spawn(strand, std::move(task),
                           asio::bind_cancellation_slot(state->signal.slot(), std::move(finished)));
        },
        asio::use_awaitable, std::move(strand), std::move(task));
}

// Runs `f` on `strand` and gives its result: a short synchronous step on state that belongs to
// the strand.
template <class F>
auto call_on(boost::asio::any_io_executor strand, F f) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto step = [](F f) -> boost::asio::awaitable<R> { co_return f(); };
    return await_on(std::move(strand), step(std::move(f)));
}

}  // namespace quorvi::async
