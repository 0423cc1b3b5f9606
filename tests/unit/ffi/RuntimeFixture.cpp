/*
 * Gives each runtime test a temporary configuration directory and a counting binder in place of
 * the built-in one, with helpers that run work on the shared runtime. Those helpers block the
 * calling thread until the work is done, so they belong on the test's thread, not in a runtime
 * handler.
 */
#include "tests/unit/ffi/RuntimeFixture.hpp"

#include "core/ffi/AsyncRuntime.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "tests/support/WaitDeadline.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <future>

namespace quorvi::ffi::testing {

void flush_shared_runtime() {
    std::promise<void> done;
    boost::asio::post(*shared_async_runtime(), [&done] { done.set_value(); });
    testsupport::wait_within(done.get_future(), "the shared runtime to run what was posted before");
}

// The result holds a client lease, so close_if_idle leaves the endpoint open until the caller
// drops it. A failed acquisition is thrown as std::runtime_error.
SharedP2pClientAcquisition acquire_client(QuorviRuntime* runtime) {
    using Acquired = Result<SharedP2pClientAcquisition>;
    std::promise<Acquired> result;
    // Task and promise are parameters, not captures: a coroutine's frame keeps its parameters,
    // while captures would die with the closure.
    auto body = [](boost::asio::awaitable<Acquired> task, std::promise<Acquired>* into) -> boost::asio::awaitable<void> {
        try {
            into->set_value(co_await std::move(task));
        } catch (...) {
            // With detached, an exception leaving the coroutine would surface in a runtime thread,
            // so it is handed to the waiting caller.
            into->set_exception(std::current_exception());
        }
    };
    boost::asio::co_spawn(*shared_async_runtime(),
                          body(acquire_shared_p2p_for_client(runtime->shared_p2p, runtime->identity), &result),
                          boost::asio::detached);
    auto acquired = testsupport::get_within(result.get_future(), "the shared peer-to-peer endpoint for a client");
    if (!acquired) throw std::runtime_error(acquired.error().to_string());
    return std::move(*acquired);
}

void close_if_idle(QuorviRuntime* runtime) {
    testsupport::get_within(boost::asio::co_spawn(*shared_async_runtime(), close_shared_p2p_if_idle(runtime->shared_p2p),
                                                  boost::asio::use_future),
                            "the shared peer-to-peer endpoint to close when idle");
}

void RuntimeTest::SetUp() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/quorvi-ffi-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    use_config_dir("config");
    flush_shared_runtime();
    binder_ = CountingBinder::make();
    install_p2p_binder(binder_->binder());
}

void RuntimeTest::TearDown() {
    flush_shared_runtime();
    // An empty binder puts the built-in one back for later tests.
    install_p2p_binder({});
    ::unsetenv("QUORVI_CONFIG_DIR");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::filesystem::path RuntimeTest::use_config_dir(const std::string& name) {
    config_dir_ = root_ / name;
    ::setenv("QUORVI_CONFIG_DIR", config_dir_.c_str(), 1);
    return config_dir_;
}

std::string take_string(char* text) {
    // Building a std::string from null is undefined, so null gets a visible marker instead.
    if (text == nullptr) return "<null>";
    std::string out(text);
    quorvi_free_string(text);
    return out;
}

}  // namespace quorvi::ffi::testing
