/*
 * Passes requests about the shared endpoint to a process-wide hooks object, with the do-nothing
 * base class standing in while none is installed.
 */
#include "core/ffi/SharedP2pHooks.hpp"

#include "core/ffi/AsyncRuntime.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>

namespace quorvi::ffi {
namespace {

std::atomic<SharedP2pHooks*> installed{nullptr};

}  // namespace

void SharedP2pHooks::spawn_prewarm(const std::shared_ptr<SharedP2pState>&, const std::shared_ptr<SharedIdentity>&) {}

void SharedP2pHooks::close_if_idle(const std::shared_ptr<SharedP2pState>&) {}

std::optional<std::string> SharedP2pHooks::cached_nat_label(const SharedP2pState&) { return std::nullopt; }

SharedP2pHooks& shared_p2p_hooks() noexcept {
    static SharedP2pHooks built_in;
    SharedP2pHooks* hooks = installed.load();
    return hooks != nullptr ? *hooks : built_in;
}

void install_shared_p2p_hooks(SharedP2pHooks* hooks) noexcept { installed.store(hooks); }

void spawn_close_shared_p2p_if_idle(const std::shared_ptr<SharedP2pState>& state) noexcept {
    // Without a runtime the request is dropped.
    boost::asio::io_context* io = shared_async_runtime();
    if (io == nullptr) return;
    try {
        // The task owns a reference to the state and looks up the hooks when it runs, so hooks
        // installed after the post still get the call.
        boost::asio::post(*io, [state] {
            try {
                shared_p2p_hooks().close_if_idle(state);
            } catch (...) {
            }
        });
    } catch (...) {
    }
}

}  // namespace quorvi::ffi
