#include "core/ffi/AsyncRuntime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <memory>
#include <thread>

#include <openssl/crypto.h>
#include <pthread.h>

namespace quorvi::ffi {
namespace {

// The io_context with work that never runs out, and its detached workers. Never destroyed: a
// worker may still be inside a task when the process exits.
class WorkerPool {
public:
    WorkerPool() : io_(), work_(io_.get_executor()) {
        keep_openssl_until_exit();
        const unsigned count = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i) {
            std::thread worker;
            try {
                worker = std::thread([this] {
                    pthread_setname_np(pthread_self(), "quorvi-worker");
                    for (;;) {
                        try {
                            io_.run();
                            return;
                        } catch (...) {
                            // A task's exception escaped it; the pool carries on.
                        }
                    }
                });
            } catch (...) {
                // Without any worker the pool is unusable (and may still be freed); with some,
                // it runs on fewer.
                if (i == 0) throw;
                break;
            }
            worker.detach();
        }
    }

    boost::asio::io_context& io() { return io_; }

private:
    // The workers outlive exit(), so what their tasks use must too. OpenSSL would free its global
    // state from an atexit handler (the first initialisation decides whether it registers one)
    // while a task, such as the shared peer-to-peer endpoint's TLS set-up, still uses it on a
    // worker. Runs before any task does.
    static void keep_openssl_until_exit() {
        static_cast<void>(OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr));
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
};

}  // namespace

boost::asio::io_context* shared_async_runtime() noexcept {
    try {
        // A failed construction leaves the static unset, so the next call tries again.
        static WorkerPool* const pool = new WorkerPool();
        return &pool->io();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace quorvi::ffi
